#include "support/origins.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vantori::companions::testing {
namespace {

// The memory BIO owns the bytes that BIO_get_mem_data points at, so the std::string copy has to be
// made before BIO_free.
std::string pem_of(X509* certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return pem;
}

SSL_CTX* self_signed_context(std::string& certificate_pem) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Both issuer and subject are the certificate itself, so the extension is built against a
  // certificate that is its own issuer.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* alt_name =
      X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
  X509_add_ext(certificate, alt_name, -1);
  X509_EXTENSION_free(alt_name);
  // Signing comes after every field and the extension are set, because the signature covers them.
  X509_sign(certificate, key, EVP_sha256());
  certificate_pem = pem_of(certificate);

  // The context takes its own references to the certificate and key, which is why the local ones
  // can be released before returning.
  SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(tls, certificate);
  SSL_CTX_use_PrivateKey(tls, key);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return tls;
}

// Lowercases a copy so the field name matches in any case. The offsets carry back to the original
// because tolower maps byte for byte. 17 is the length of "\r\ncontent-length:". stoul skips the
// blank after the colon and stops at "\r". A missing field gives 0, so no body is awaited; a
// non-numeric value makes stoul throw.
std::size_t content_length(const std::string& head) {
  std::string lower;
  for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::stoul(head.substr(at + 17));
}

// libcurl write callback. It returns the full byte count, since a shorter return would make
// libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

}  // namespace

// Port 0 lets the kernel choose, and getsockname then reports the port it chose. On a failed bind
// or listen the socket is closed before throwing, so no descriptor is left open.
int listen_on_loopback(std::uint16_t port, std::uint16_t* bound_port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (bound_port) *bound_port = ntohs(address.sin_port);
  return fd;
}

// The port is free only at the moment the socket closes; another process may take it before the
// test uses it.
std::uint16_t unused_port() {
  std::uint16_t port = 0;
  ::close(listen_on_loopback(0, &port));
  return port;
}

// The TLS context and the listening socket are ready before the thread starts, so serve never sees
// an unset listen_fd_ and port() is valid as soon as the constructor returns.
Origin::Origin(std::string body, bool tls) : body_(std::move(body)) {
  if (tls) tls_ = self_signed_context(certificate_pem_);
  listen_fd_ = listen_on_loopback(0, &port_);
  thread_ = std::thread([this] { serve(); });
}

// shutdown makes the accept4 blocked in serve fail, so the thread returns. The join comes before
// close, so the descriptor is not closed while the thread may still use it.
Origin::~Origin() {
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  ::close(listen_fd_);
  if (tls_) SSL_CTX_free(tls_);
}

// Returns a copy made under the lock, because the serve thread may append at the same moment.
std::vector<SeenRequest> Origin::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Connections are handled strictly one after another; a second client waits in the backlog until
// handle returns and serve closes the first.
void Origin::serve() {
  while (true) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    handle(fd);
    ::close(fd);
  }
}

// A failed TLS handshake drops the connection without recording anything or answering.
void Origin::handle(int fd) {
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(tls_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      return;
    }
  }
  // Both branches return the byte count, or 0 or less at end of stream or on error, so the loops
  // below treat plain and TLS connections alike.
  auto receive = [&](char* buffer, int size) {
    return ssl ? SSL_read(ssl, buffer, size) : static_cast<int>(::recv(fd, buffer, size, 0));
  };
  auto send_all = [&](const std::string& data) {
    if (ssl) {
      SSL_write(ssl, data.data(), static_cast<int>(data.size()));
    } else {
      ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    }
  };
  std::string received;
  char buffer[4096];
  std::size_t head_end;
  // If the peer closes before the blank line, head_end stays npos: nothing is recorded and no
  // answer is sent.
  while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
    int count = receive(buffer, sizeof buffer);
    if (count <= 0) break;
    received.append(buffer, static_cast<std::size_t>(count));
  }
  if (head_end != std::string::npos) {
    // Bytes read past the blank line in the same chunks already belong to the body.
    SeenRequest seen{received.substr(0, head_end + 4), received.substr(head_end + 4)};
    std::size_t wanted = content_length(seen.head);
    // A peer that closes early leaves a shorter body, and that shorter body is recorded as it is.
    while (seen.body.size() < wanted) {
      int count = receive(buffer, sizeof buffer);
      if (count <= 0) break;
      seen.body.append(buffer, static_cast<std::size_t>(count));
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(seen);
    }
    // Content-Length and Connection: close tell the client where the answer ends; serve closes the
    // socket right after handle returns.
    send_all("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
             "\r\nConnection: close\r\n\r\n" + body_);
  }
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
}

// One easy transfer through request.proxy, with a 20-second limit. A non-empty post_body turns the
// request into a POST. status and connect_status are read even after a failure, so a proxy's
// refusal still shows its code; they stay 0 when nothing was received.
FetchResult fetch(const Fetch& request) {
  FetchResult result;
  CURL* curl = curl_easy_init();
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  if (!request.post_body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.post_body.c_str());
  }
  if (!request.ca_pem.empty()) {
    // CURL_BLOB_COPY makes libcurl copy the bytes, so the local blob may go out of scope before
    // the transfer runs.
    curl_blob blob{const_cast<char*>(request.ca_pem.data()), request.ca_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  }
  CURLcode code = curl_easy_perform(curl);
  // The error text joins curl's generic message for the code with the more specific text libcurl
  // left in the error buffer.
  if (code != CURLE_OK) result.error = std::string(curl_easy_strerror(code)) + ": " + error;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &result.connect_status);
  curl_easy_cleanup(curl);
  return result;
}

int connect_to_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Without this limit, a server that never answers or never closes would block recv, and the
  // test, forever.
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Stops at an orderly close (0) or at an error, including the receive time-out (-1); either way it
// returns whatever arrived.
std::string receive_until_closed(int fd) {
  std::string answer;
  char buffer[4096];
  ssize_t count;
  while ((count = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    answer.append(buffer, static_cast<std::size_t>(count));
  }
  return answer;
}

// An empty result means either a refused connection or a server that closed without answering; the
// two cannot be told apart.
std::string send_and_receive(std::uint16_t port, const std::string& request) {
  int fd = connect_to_loopback(port);
  if (fd < 0) return {};
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer = receive_until_closed(fd);
  ::close(fd);
  return answer;
}

}  // namespace vantori::companions::testing
