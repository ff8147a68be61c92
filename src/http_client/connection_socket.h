#pragma once

#include <curl/curl.h>

// The sockets of the connections that a request opens itself, so that its stop can cut them.
// Supplied by the platform's side (linux/connection_socket.cpp here); http_client's own.
namespace vantori::http_client {

// A new socket for the address curl is about to connect to, kept from the programs that the
// client starts; CURL_SOCKET_BAD when none can be had.
curl_socket_t open_connection_socket(const curl_sockaddr& address);

// Ends both directions of the connection at once, waking whatever waits on it; the socket stays
// open until it is closed.
void cut_connection(curl_socket_t socket);

// Closes the socket; 0 when it closed, as curl expects.
int close_connection_socket(curl_socket_t socket);

}  // namespace vantori::http_client
