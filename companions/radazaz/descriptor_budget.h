#pragma once

#include <cstddef>
#include <cstdint>

// How many connections radazaz serves at once, so that it never runs out of descriptors: a
// program that cannot accept serves nobody, not even the clients that finish their requests.
namespace vantori::radazaz {

// Raises the soft limit of open files to the hard limit; the soft limit in force afterwards.
std::uint64_t raise_descriptor_limit();

// The connections that fit under `descriptor_limit` open files, each with everything it may
// hold at once, beside what the program needs for itself; at least one.
std::size_t connection_cap(std::uint64_t descriptor_limit);

}  // namespace vantori::radazaz
