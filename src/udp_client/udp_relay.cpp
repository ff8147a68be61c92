/*
 * Sends one HTTP request to a relay server as a single UDP datagram and turns the one reply into
 * an HttpResponse or an error text. send_udp_request creates a shared RelayExchange and begins it
 * with start. start binds, encodes the request under a fresh message id, connects to the parsed
 * server address and sends, then receive arms a deadline and an asynchronous receive. received and
 * interpret check the reply's size, framing, id, type, UTF-8 and JSON before finish passes the
 * outcome on. Progress lines from every exchange go through print_line, whose one static mutex
 * keeps each line whole.
 */
#include "udp_client/udp_relay.h"

#include <asio/ip/udp.hpp>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "text/decimal.h"
#include "text/utf8.h"
#include "udp_client/exchange.h"
#include "udp_client/udp_client_texts.h"
#include "udp_protocol/udp_protocol.h"

namespace vantori::udp_client {
namespace {

using asio::ip::udp;
namespace protocol = udp_protocol;

// Diagnostic lines of concurrent calls may interleave, but each stays whole.
void print_line(std::ostream& stream, const std::string& line) {
  // One static mutex serves both standard output and standard error, so a line on one stream also
  // waits for a line being written to the other.
  static std::mutex lock;
  std::lock_guard guard(lock);
  stream << line << std::endl;
}

// Plain concatenation: a prefix such as "send failed: " followed by the cause, with no separator
// added.
std::string with_prefix(std::string_view prefix, std::string_view cause) {
  return std::string(prefix) + std::string(cause);
}

// Succeeds when all the bytes are UTF-8, else fails with the position of the first sequence
// that is not.
Result<void> check_utf8(std::string_view bytes) {
  // find_invalid_utf8 gives the offset of the first bad sequence, or nothing when every byte
  // belongs to valid UTF-8.
  std::optional<std::size_t> at = text::find_invalid_utf8(bytes);
  if (!at) return {};
  return failure("invalid utf-8 sequence starting at index " + std::to_string(*at));
}

// One request and its reply.
class RelayExchange : public Exchange<RelayExchange, UdpOutcome> {
 public:
  using Exchange::Exchange;

  // Steps run in a fixed order: bind, record the start time, build the datagram under a new id,
  // resolve the address, connect, send, wait. A failure at any step passes one error text to
  // finish and skips the rest, so nothing is sent after a failed bind.
  void start(const std::string& server_address, const records::HttpRequest& request) {
    asio::error_code error = open_bound();
    // The bind failure is reported before any time line is printed or any id is made.
    if (error) return finish(failure(with_prefix(texts::kBindFailed, error.message())));
    started_ = std::chrono::steady_clock::now();
    print_line(std::cout,
               with_prefix(texts::kRequestTimeLine, format_utc(std::chrono::system_clock::now())));
    // Kept in message_id_ so interpret can match the reply to this request.
    message_id_ = protocol::generate_message_id();
    protocol::UdpPacket packet{message_id_, protocol::MSG_TYPE_REQUEST, {}};
    // The JSON text of the request becomes the packet's payload; the header around it is added by
    // encode_packet.
    records::serialize_http_request(request, packet.payload);
    std::vector<std::uint8_t> datagram = protocol::encode_packet(packet);

    // The address is parsed only after the request time line is printed, so a bad address still
    // leaves that line on standard output.
    auto server = parse_socket_address(server_address);
    if (!server) {
      return finish(failure(with_prefix(texts::kBadServerAddress, texts::kInvalidAddressSyntax)));
    }
    // Fixing the peer makes the system drop datagrams of any other sender and report the
    // server's "port unreachable" to the receive.
    socket_.connect(*server, error);
    // The send runs only when connect succeeded; both share one error value, so either failure
    // ends in the same send-failed text.
    if (!error) socket_.send(asio::buffer(datagram), 0, error);
    if (error) return finish(failure(with_prefix(texts::kSendFailed, error.message())));
    // Reads as the prefix, the number 5 and the suffix.
    print_line(std::cout, std::string(texts::kWaitingLinePrefix) +
                              std::to_string(UDP_TIMEOUT_SECS) +
                              std::string(texts::kWaitingLineSuffix));
    // Nothing is read until the datagram is out, so a reply can only be matched to an id that was
    // sent.
    receive();
  }

 private:
  void receive() {
    // The deadline is armed before the receive starts and carries the timed-out text as its
    // outcome.
    start_deadline(std::chrono::seconds(UDP_TIMEOUT_SECS), failure(std::string(texts::kTimedOut)));
    // MSG_TRUNC makes the system report a datagram's full length even when it is larger
    // than the buffer, so an oversized reply is refused rather than cut.
    socket_.async_receive(
        asio::buffer(buffer_), MSG_TRUNC,
        [self = shared_from_this()](const asio::error_code& error, std::size_t length) {
          // The captured shared pointer keeps the exchange alive until this handler runs, even
          // after send_udp_request has returned.
          self->received(error, length);
        });
  }

  void received(const asio::error_code& error, std::size_t length) {
    // An aborted receive produces no outcome here.
    if (error == asio::error::operation_aborted) return;
    if (error) return finish(failure(with_prefix(texts::kReceiveFailed, error.message())));
    // With MSG_TRUNC the reported length is the datagram's full size: a 9000-byte reply reports
    // 9000, which exceeds the 8192-byte buffer, so it is refused with the system's
    // message-too-long text.
    if (length > buffer_.size()) {
      return finish(failure(with_prefix(
          texts::kReceiveFailed, asio::error_code(EMSGSIZE, asio::system_category()).message())));
    }
    // Only the first length bytes of the buffer belong to this datagram.
    finish(interpret({buffer_.data(), length}));
  }

  // Checks run in order: framing, id, server-error type, response type, UTF-8, JSON. The receive
  // time and elapsed lines are printed only when all of them pass.
  UdpOutcome interpret(std::span<const std::uint8_t> datagram) {
    auto decoded = protocol::decode_packet(datagram);
    if (!decoded) return failure(std::move(decoded).error());
    const protocol::UdpPacket& packet = *decoded;
    // A wrong id is written to standard error as well as returned, so it shows up even when the
    // caller only keeps the outcome.
    if (packet.message_id != message_id_) {
      std::string text = id_mismatch_text(message_id_, packet.message_id);
      print_line(std::cerr, with_prefix(texts::kErrorLinePrefix, text));
      return failure(std::move(text));
    }
    std::string_view payload(reinterpret_cast<const char*>(packet.payload.data()),
                             packet.payload.size());
    // The server's own text is shown only when it is valid UTF-8; otherwise a fixed text stands in
    // for it.
    if (packet.message_type == protocol::MSG_TYPE_SERVER_ERROR) {
      return failure(with_prefix(texts::kServerError,
                                 check_utf8(payload) ? payload : texts::kUnknownServerError));
    }
    // Any type other than 2 or 99 is refused and shown by its decimal number.
    if (packet.message_type != protocol::MSG_TYPE_RESPONSE) {
      return failure(with_prefix(texts::kUnknownType, std::to_string(packet.message_type)));
    }
    auto utf8 = check_utf8(payload);
    if (!utf8) return failure(with_prefix(texts::kNotUtf8, utf8.error()));
    auto response = records::deserialize_http_response(payload);
    if (!response) return failure(with_prefix(texts::kBadResponseJson, response.error()));
    print_line(std::cout,
               with_prefix(texts::kResponseTimeLine, format_utc(std::chrono::system_clock::now())));
    // Measured on the steady clock from the moment after the bind, so changes to the wall clock do
    // not affect it.
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started_;
    char seconds[32];
    // Three decimals: an elapsed time of 0.0421 s prints as "0.042".
    std::snprintf(seconds, sizeof seconds, "%.3f", elapsed.count());
    print_line(std::cout, std::string(texts::kElapsedLinePrefix) + seconds +
                              std::string(texts::kElapsedLineSuffix));
    return std::move(response).value();
  }

  // Zero-filled and sized once; each receive reuses it.
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(UDP_RECV_BUFFER_SIZE, 0);
  // Zero until start draws a generated id.
  std::uint64_t message_id_ = 0;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace

// The bracketed form splits at the first "]:": "[::1]:53" gives host "::1" and port "53". The
// plain form splits at the first colon, so "::1:53" gives an empty host, which the IPv4 parse
// refuses.
std::optional<udp::endpoint> parse_socket_address(std::string_view text) {
  std::string host;
  std::string_view port_text;
  bool bracketed = text.starts_with('[');
  if (bracketed) {
    auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    // Drops the opening bracket; close - 1 is the length of the text between the brackets.
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
  } else {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  }
  // A socket address as the page writes it: any 16-bit port, without leading zeros.
  auto port = text::read_port(port_text, text::PortZero::allowed, text::LeadingZeros::refused);
  // An IPv6 address only in brackets, an IPv4 address only without, and no zone index.
  if (!port || host.find('%') != std::string::npos) return std::nullopt;
  asio::error_code error;
  asio::ip::address address;
  if (bracketed) {
    address = asio::ip::make_address_v6(host, error);
  } else {
    address = asio::ip::make_address_v4(host, error);
  }
  // Any parse error, including an empty host, gives no endpoint.
  if (error) return std::nullopt;
  return udp::endpoint(address, *port);
}

std::string format_utc(std::chrono::system_clock::time_point time) {
  auto since_epoch = time.time_since_epoch();
  // floor rather than truncation keeps the millisecond part non-negative: -0.5 s becomes -1 s plus
  // 500 ms.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds);
  std::time_t whole = seconds.count();
  std::tm utc{};
  // The POSIX reentrant form fills the caller's tm, so concurrent calls do not share a static
  // result.
  gmtime_r(&whole, &utc);
  char text[48];
  // The date and time fill 19 characters; the millisecond and zone suffix is then written at that
  // offset.
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  // %03d pads the milliseconds, e.g. 42 becomes ".042 UTC".
  std::snprintf(text + length, sizeof text - length, ".%03d UTC", static_cast<int>(millis.count()));
  return text;
}

std::string id_mismatch_text(std::uint64_t sent, std::uint64_t received) {
  char text[160];
  // The string_views are printed with %.*s because they are not null-terminated; %016llX pads each
  // id to 16 upper-case digits, e.g. 0x1A becomes 000000000000001A.
  std::snprintf(text, sizeof text, "%.*s%016llX%.*s%016llX",
                static_cast<int>(texts::kIdMismatch.size()), texts::kIdMismatch.data(),
                static_cast<unsigned long long>(sent),
                static_cast<int>(texts::kIdMismatchReceived.size()),
                texts::kIdMismatchReceived.data(), static_cast<unsigned long long>(received));
  return text;
}

void send_udp_request(asio::io_context& context, std::string server_address,
                      records::HttpRequest request, std::function<void(UdpOutcome)> done) {
  // The exchange is created through make_shared because its receive handler calls
  // shared_from_this. The lambda owns the moved address and request, so the caller's values need
  // not outlive this call.
  std::make_shared<RelayExchange>(context, std::move(done))
      ->begin([server_address = std::move(server_address), request = std::move(request)](
                  RelayExchange& exchange) { exchange.start(server_address, request); });
}

}  // namespace vantori::udp_client
