// A REST connection (module `trasko.rest`): HTTP or HTTPS requests to paths under the base URL
// that a device's connection block gives, the device usually being reached through the
// controller that manages it.
//
//   connections:
//     rest:
//       protocol: https            # http or https: this is what makes the block a REST one
//       ip: 192.0.2.10             # address or host name
//       port: 8443                 # optional
//       ca_file: /etc/lab/ca.pem   # optional: the authorities to trust instead of the system's
//       verify: false              # optional: do not check the peer's certificate (a warning says so)
//       timeout: 30                # optional: seconds per request
//       credentials: {rest: {username: admin, password: "%ENV{CTRL_PASSWORD}"}}
//
// Credentials are the block's own, else the device's; the "rest" entry, else "default". They go
// out as HTTP basic authentication and never appear in a URL, a log line, an error text or a
// representation.
//
// The peer's certificate is checked unless the block turns that off for this one connection;
// redirects are never followed, so credentials only ever go to the base URL's host. Opening the
// connection checks its settings only: the network is reached by each request, and each request
// makes a connection of its own, so a worker process forked while the connection is open never
// shares a TLS session with its parent.
#pragma once

#include <string>
#include <string_view>

#include "dyn/errors.hpp"
#include "dyn/object.hpp"
#include "dyn/warnings.hpp"

namespace dyn {
class Module;
}

namespace trasko {

struct ConnectOptions;

// The controller answered with a status other than 2xx.
DYN_ERROR(HTTPError, dyn::Exception)

// Shown when a connection does not check its peer's certificate.
DYN_ERROR(UnverifiedPeerWarning, dyn::UserWarning)

// Whether a connection block describes a REST connection: its protocol is http or https.
bool is_rest_block(const dyn::Value& block);

// What a request got back: the status, the body and the URL it was made to.
class Response : public dyn::Object {
  DYN_CLASS_DECL
 public:
  Response(long status_code, std::string reason, std::string text, std::string url)
      : status_code_(status_code), reason_(std::move(reason)), text_(std::move(text)), url_(std::move(url)) {}

  long status_code() const { return status_code_; }
  // The status line's words after the code ("Not Found"); empty when the peer gave none.
  const std::string& reason() const { return reason_; }
  const std::string& text() const { return text_; }
  const std::string& url() const { return url_; }
  // The body decoded as JSON; JSONDecodeError when it is not JSON.
  dyn::Value json() const;

  void repr_into(std::string& out) override;

 private:
  long status_code_;
  std::string reason_, text_, url_;
};

class RestConnection : public dyn::Object {
  DYN_CLASS_DECL
 public:
  // Reads the connection block `options.via` of `device` and checks it. ConnectionError naming
  // the device and the connection when it is missing or unusable.
  static dyn::Ref<RestConnection> open(const dyn::Value& device, const ConnectOptions& options);

  // GET of `path` under the base URL. `path` must start with "/" and hold printable ASCII only,
  // so that it can never name another host (ValueError otherwise). ConnectionError when no
  // answer comes (refused, unreachable, peer not trusted, time-out); HTTPError for a status
  // other than 2xx.
  dyn::Ref<Response> get(std::string_view path);
  // POST of a JSON document to `path`, under the same rules and errors as `get`, except that a
  // status other than 2xx is not an error: the caller reads the peer's answer, refusals included.
  dyn::Ref<Response> post(std::string_view path, const std::string& json_body);

  bool is_connected() const { return connected_; }
  void disconnect() { connected_ = false; }
  const std::string& via() const { return via_; }
  // "https://192.0.2.10:8443", without credentials.
  const std::string& base_url() const { return base_url_; }
  // "device 'R1' (connection 'rest')", for error texts.
  std::string where() const;

  void repr_into(std::string& out) override;

 private:
  struct Account {
    std::string username;
    dyn::Value password;  // a Secret, or None
  };

  dyn::Ref<Response> request(const char* method, std::string_view path, const std::string* json_body);

  std::string device_name_, via_, base_url_, ca_file_;
  Account account_;
  bool verify_ = true;
  long timeout_ms_ = 30000;
  bool connected_ = false;
};

// Fills the module `trasko.rest`.
void init_rest_module(dyn::Module& m);

}  // namespace trasko
