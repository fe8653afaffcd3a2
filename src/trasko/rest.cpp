/*
 * Sends HTTP requests for a device through libcurl, which is loaded at run time. Opening a
 * connection turns its settings block into checked fields and touches no network. Both `get` and
 * `post` then go through `request`, which sets up a fresh handle from those fields, runs it to the
 * end and packs the answer into a Response. The connected state is a plain flag, set as the last
 * step of opening, cleared by `disconnect` and tested before a request is made.
 */
#include "trasko/rest.hpp"

// Plain function declarations: the calls below go through pointers to them.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "dyn/json.hpp"
#include "dyn/logging.hpp"
#include "dyn/module.hpp"
#include "dyn/shared_library.hpp"
#include "dyn/text.hpp"
#include "trasko/connection.hpp"
#include "trasko/errors.hpp"

namespace trasko {

using dyn::Value;

namespace {

constexpr const char* kModule = "trasko.rest";
constexpr double kDefaultTimeoutSeconds = 30;

dyn::logging::Logger& log() {
  static const dyn::Ref<dyn::logging::Logger> logger = dyn::logging::getLogger(kModule);
  return *logger;
}

// None becomes an empty text, so callers test for a missing setting with `empty()`. A number is
// accepted too: port 8443 becomes "8443".
std::string text_of(const Value& v) {
  return v.is_none() ? std::string() : dyn::str(v);
}

std::string where_text(const std::string& device_name, const std::string& via) {
  return "device " + dyn::repr(Value(device_name)) + " (connection " + dyn::repr(Value(via)) + ")";
}

// An address or host name as it may stand in a URL's authority: nothing that could end it early
// or add user information to it. An IPv6 address goes in brackets.
std::string url_host(const std::string& ip) {
  // A colon marks the address as IPv6: "2001:db8::1" becomes "[2001:db8::1]", which keeps its
  // colons apart from the one before a port. A name such as "user@host" or "host/x" gives an empty
  // result, which `open` takes as a refusal.
  bool v6 = ip.find(':') != std::string::npos;
  bool plain = !ip.empty() && ip.front() != '-' && std::all_of(ip.begin(), ip.end(), [v6](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || (v6 && c == ':');
  });
  if (!plain) return {};
  return v6 ? "[" + ip + "]" : ip;
}

// The length is checked before the conversion, so `stoi` sees five digits at most and cannot
// overflow. "99999" converts and then fails the range test, as do "0" and "65536".
bool valid_port(const std::string& port) {
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) return false;
  int n = std::stoi(port);
  return n > 0 && n < 65536;
}

// A path that only ever extends the base URL: it starts with "/" (so the base URL's host and port
// stay the request's) and holds printable ASCII without blanks.
void check_path(std::string_view path) {
  // Bytes of 0x80 and above fail whether `char` is signed or not: as negative values they fail the
  // first test, as positive ones the second.
  bool printable = std::all_of(path.begin(), path.end(), [](char c) { return c > ' ' && c < 0x7f; });
  if (path.empty() || path.front() != '/' || !printable)
    throw dyn::ValueError(
        "a REST request takes a path under the connection's base URL, starting with '/', "
        "not " +
        dyn::repr(Value(std::string(path))));
}

// The libcurl functions used here. libcurl, with the TLS, compression and protocol libraries it
// pulls in, is loaded and initialised when the first REST connection opens (before any worker is
// forked from it) rather than by every run of the program.
struct CurlApi {
  // Must stay the first member: members are initialised in the order of their declaration, and the
  // functions below are taken from this library. The second name is tried for systems that have
  // only the unversioned one.
  dyn::SharedLibrary lib = dyn::SharedLibrary::load({"libcurl.so.4", "libcurl.so"});
  DYN_LIBRARY_FUNCTION(lib, curl_global_init);
  DYN_LIBRARY_FUNCTION(lib, curl_easy_init);
  DYN_LIBRARY_FUNCTION(lib, curl_easy_cleanup);
  DYN_LIBRARY_FUNCTION(lib, curl_easy_setopt);
  DYN_LIBRARY_FUNCTION(lib, curl_easy_perform);
  DYN_LIBRARY_FUNCTION(lib, curl_easy_getinfo);
  DYN_LIBRARY_FUNCTION(lib, curl_easy_strerror);
  DYN_LIBRARY_FUNCTION(lib, curl_slist_append);
  DYN_LIBRARY_FUNCTION(lib, curl_slist_free_all);

  // Runs after the members above are initialised, so the functions are already there to be called.
  CurlApi() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw dyn::RuntimeError("the HTTP client library could not be initialised");
  }
};

// Loaded once; a failed load raises OSError here and is tried again on the next connection.
const CurlApi& libcurl() {
  // A constructor that throws leaves the static uninitialised, which is what makes the next call
  // try again. Threads that arrive during the first load wait for it.
  static const CurlApi api;
  return api;
}

// One request's handle and header list; made and ended by the request itself.
class Request {
 public:
  Request() : handle_(libcurl().curl_easy_init()) {
    if (!handle_) throw dyn::RuntimeError("the HTTP client could not make a request");
  }
  // A request that never got a header still has a null list here, which libcurl accepts.
  ~Request() {
    libcurl().curl_slist_free_all(headers_);
    libcurl().curl_easy_cleanup(handle_);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  template <class T>
  void set(CURLoption option, T value) {
    // `curl_easy_setopt` is variadic and converts nothing, so `value` must already have the type
    // the option expects. Numeric options need a `long`, hence the 0L and the casts in the
    // callers.
    if (libcurl().curl_easy_setopt(handle_, option, value) != CURLE_OK)
      throw dyn::RuntimeError("the HTTP client does not support a setting this connection needs");
  }
  void add_header(const char* header) {
    // A failed append returns null and leaves the old list as it was. The result is therefore
    // checked before it replaces `headers_`, so the destructor can still free the old list.
    curl_slist* more = libcurl().curl_slist_append(headers_, header);
    if (!more) throw dyn::RuntimeError("the HTTP client could not add a request header");
    headers_ = more;
    set(CURLOPT_HTTPHEADER, headers_);
  }
  CURLcode perform() { return libcurl().curl_easy_perform(handle_); }
  // Stays 0 when libcurl has no response code to give.
  long status() {
    long status = 0;
    libcurl().curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

 private:
  CURL* handle_;
  curl_slist* headers_ = nullptr;
};

// libcurl may deliver a body in several pieces, none of them null-terminated, so each is appended
// by its length. Returning anything but the full length would make libcurl abort the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// Keeps the reason phrase of the last status line ("HTTP/1.1 404 Not Found").
std::size_t read_status_line(char* data, std::size_t size, std::size_t count, void* reason) {
  // Called for each header line. In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the
  // phrase starts at 13. "HTTP/2 200" has no second space and gives an empty phrase. A later
  // status line replaces an earlier one, so an interim "100 Continue" does not stick.
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    std::size_t code = line.find(' ');
    std::size_t text = code == std::string_view::npos ? code : line.find(' ', code + 1);
    std::string phrase = text == std::string_view::npos ? std::string() : std::string(line.substr(text + 1));
    while (!phrase.empty() && (phrase.back() == '\r' || phrase.back() == '\n')) phrase.pop_back();
    *static_cast<std::string*>(reason) = std::move(phrase);
  }
  return size * count;
}

}  // namespace

DYN_DEFINE_ERROR(HTTPError, kModule, dyn::Exception)
DYN_DEFINE_ERROR(UnverifiedPeerWarning, kModule, dyn::UserWarning)

bool is_rest_block(const Value& block) {
  // The comparison is exact, so "HTTPS" does not count, and neither does a protocol of None.
  std::string protocol = text_of(setting_of(block, "protocol"));
  return protocol == "http" || protocol == "https";
}

// ---- Response ----

dyn::Class* Response::class_object() {
  // Built on the first call and kept, so later calls return the same class object.
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("Response", kModule, {dyn::Object::class_object()});
    auto property = [k](const char* name, std::function<Value(const Response&)> get) {
      k->set_member(name, Value(dyn::Property::make([get = std::move(get)](const Value& s) {
                      return get(*dyn::self_as<Response>(s));
                    })));
    };
    property("status_code",
             [](const Response& r) { return Value(static_cast<std::int64_t>(r.status_code())); });
    property("reason", [](const Response& r) { return Value(r.reason()); });
    property("text", [](const Response& r) { return Value(r.text()); });
    property("url", [](const Response& r) { return Value(r.url()); });
    k->def("json", {{"self"}}, [](dyn::Args& a) { return dyn::self_as<Response>(a[0])->json(); });
    return k;
  }();
  return c;
}

// The body is parsed anew on each call, so callers that need the result repeatedly should keep it.
Value Response::json() const {
  return dyn::json::loads(text_);
}

void Response::repr_into(std::string& out) {
  out += "<Response [" + std::to_string(status_code_) + "]>";
}

// ---- RestConnection ----

dyn::Class* RestConnection::class_object() {
  static dyn::Class* c = [] {
    auto* k = dyn::Class::builtin("RestConnection", kModule, {dyn::Object::class_object()});
    auto self = [](dyn::Args& a) { return dyn::self_as<RestConnection>(a[0]); };
    // `post` is not among the methods defined here: it can be called from C++ only. The type is
    // checked first because `as_str` is meant for texts.
    k->def("get", {{"self"}, {"path"}}, [self](dyn::Args& a) {
      if (!a[1].is_str()) throw dyn::TypeError("get() takes the path as a text, not " + dyn::type_name(a[1]));
      return Value(self(a)->get(a[1].as_str()));
    });
    k->def("is_connected", {{"self"}}, [self](dyn::Args& a) { return Value(self(a)->is_connected()); });
    k->def("disconnect", {{"self"}}, [self](dyn::Args& a) {
      self(a)->disconnect();
      return Value();
    });
    // The capture copies the member pointer into the getter, which lives on after the loop
    // variable is gone.
    for (auto [name, get] :
         {std::pair{"via", &RestConnection::via}, std::pair{"base_url", &RestConnection::base_url}})
      k->set_member(name, Value(dyn::Property::make([get = get](const Value& s) {
                      return Value((dyn::self_as<RestConnection>(s)->*get)());
                    })));
    k->set_member("connected", Value(dyn::Property::make([](const Value& s) {
                    return Value(dyn::self_as<RestConnection>(s)->is_connected());
                  })));
    return k;
  }();
  return c;
}

std::string RestConnection::where() const {
  return where_text(device_name_, via_);
}

void RestConnection::repr_into(std::string& out) {
  out += "<RestConnection " + where() + " to " + base_url_ + " at " + dyn::address_text(this) + ">";
}

dyn::Ref<RestConnection> RestConnection::open(const Value& device, const ConnectOptions& options) {
  auto c = std::make_shared<RestConnection>();
  // The name and `via` are set before any check, because `refuse` puts both into its message
  // through `where()`.
  c->device_name_ = text_of(dyn::getattr(device, "name", Value()));
  c->via_ = options.via;
  // Throws without exception, so the code after each check may rely on what was checked.
  auto refuse = [&](const std::string& why) {
    throw ConnectionError("Failed to connect to " + c->where() + ": " + why);
  };
  Value block = setting_of(dyn::getattr(device, "connections", Value()), options.via.c_str());
  if (block.is_none()) refuse("the device has no such connection");
  if (!is_rest_block(block)) refuse("its protocol is neither http nor https");

  std::string host = url_host(text_of(setting_of(block, "ip")));
  std::string port = text_of(setting_of(block, "port"));
  if (host.empty()) refuse("no valid 'ip' given");
  if (!port.empty() && !valid_port(port)) refuse("invalid port " + dyn::repr(Value(port)));
  std::string protocol = text_of(setting_of(block, "protocol"));
  c->base_url_ = protocol + "://" + host + (port.empty() ? "" : ":" + port);

  Value verify = setting_of(block, "verify");
  // A `verify` of None leaves the check on; turning it off takes a value that is given and tests
  // false.
  c->verify_ = verify.is_none() || dyn::truthy(verify);
  c->ca_file_ = text_of(setting_of(block, "ca_file"));
  Value timeout = setting_of(block, "timeout");
  if (!timeout.is_none() && !timeout.is_number()) refuse("the timeout must be a number of seconds");
  double seconds = timeout.is_none() ? kDefaultTimeoutSeconds : timeout.as_float();
  // Written as a negated comparison so that NaN, for which every comparison is false, is refused
  // as well. Infinity passes that part and is caught by `isfinite`.
  if (!(seconds > 0) || !std::isfinite(seconds)) refuse("the timeout must be a positive number of seconds");
  c->timeout_ms_ = static_cast<long>(seconds * 1000);

  Value credentials = credentials_of(device, block);
  Value account = setting_of(credentials, "rest");
  if (account.is_none()) account = setting_of(credentials, "default");
  // The password stays a Value here and becomes text only inside `request`. An empty username
  // makes `request` send no authentication, whatever the password is.
  c->account_ = {text_of(setting_of(account, "username")), setting_of(account, "password")};

  libcurl();  // loaded now, so that workers forked from this process find it ready
  // Comes after all the checks, so a refused block raises its error without this warning. Plain
  // http has no certificate to check and gives none.
  if (protocol == "https" && !c->verify_)
    dyn::warnings::warn("TLS certificate verification is off for " + c->where() + ": the identity of " +
                            host + " is not checked",
                        UnverifiedPeerWarning::class_object());
  c->connected_ = true;
  return c;
}

dyn::Ref<Response> RestConnection::get(std::string_view path) {
  dyn::Ref<Response> response = request("GET", path, nullptr);
  long status = response->status_code();
  // Redirects are not followed, so a 302 ends up here as an error too.
  if (status < 200 || status > 299)
    throw HTTPError("GET " + response->url() + " on " + where() + ": HTTP " + std::to_string(status) +
                    (response->reason().empty() ? "" : " " + response->reason()));
  return response;
}

dyn::Ref<Response> RestConnection::post(std::string_view path, const std::string& json_body) {
  return request("POST", path, &json_body);
}

// Blocks until the answer is complete or the timeout has passed. It does not judge the status:
// `get` does that, and `post` leaves it to its caller.
dyn::Ref<Response> RestConnection::request(const char* method, std::string_view path,
                                           const std::string* json_body) {
  // Checked before the connection state, so a bad path is a ValueError even after `disconnect`.
  check_path(path);
  if (!connected_) throw ConnectionError(where() + " is not connected");
  std::string url = base_url_ + std::string(path);
  Request request;
  std::string body, reason;
  char error[CURL_ERROR_SIZE] = "";
  // libcurl copies text options, except for the POST body, so `c_str()` pointers need to last for
  // the call only.
  request.set(CURLOPT_URL, url.c_str());
  // A libcurl that does not know this option makes `set` throw, so no request goes out without the
  // restriction.
  request.set(CURLOPT_PROTOCOLS_STR, "http,https");
  request.set(CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which would interfere with the rest of the
  // process.
  request.set(CURLOPT_NOSIGNAL, 1L);
  // Covers the whole request, connecting included.
  request.set(CURLOPT_TIMEOUT_MS, timeout_ms_);
  request.set(CURLOPT_ERRORBUFFER, error);
  request.set(CURLOPT_WRITEFUNCTION, append_body);
  request.set(CURLOPT_WRITEDATA, &body);
  request.set(CURLOPT_HEADERFUNCTION, read_status_line);
  request.set(CURLOPT_HEADERDATA, &reason);
  // The first setting checks the certificate's chain, the second that it was issued for this host;
  // 2 is the value that turns the host check on. Either alone would leave the peer's identity
  // open.
  request.set(CURLOPT_SSL_VERIFYPEER, verify_ ? 1L : 0L);
  request.set(CURLOPT_SSL_VERIFYHOST, verify_ ? 2L : 0L);
  if (!ca_file_.empty()) request.set(CURLOPT_CAINFO, ca_file_.c_str());
  request.add_header("Accept: application/json");
  // `method` appears only in messages and logs. libcurl sends a GET by default, and setting the
  // POST fields is what turns the request into a POST, so another method would need an option of
  // its own.
  if (json_body) {
    request.add_header("Content-Type: application/json");
    // With the size given, libcurl does not look for a terminating zero, so a body may hold zero
    // bytes. The body is not copied and must outlive `perform`, which the caller's reference
    // ensures.
    request.set(CURLOPT_POSTFIELDSIZE, static_cast<long>(json_body->size()));
    request.set(CURLOPT_POSTFIELDS, json_body->c_str());
  }
  if (!account_.username.empty()) {
    request.set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    request.set(CURLOPT_USERNAME, account_.username.c_str());
    // The text form of the password is the real one, so it is only ever handed to the client,
    // which keeps its own copy.
    std::string password = text_of(account_.password);
    request.set(CURLOPT_PASSWORD, password.c_str());
  }

  log().debug("%s %s on %s", {Value(method), Value(url), Value(where())});
  CURLcode rc = request.perform();
  // A 404 is still CURLE_OK: this branch means that no complete answer came. The error buffer,
  // when filled, says more than the general text for the code.
  if (rc != CURLE_OK)
    throw ConnectionError(std::string(method) + " " + url + " on " + where() + " failed: " +
                          (error[0] ? std::string(error) : std::string(libcurl().curl_easy_strerror(rc))));
  long status = request.status();
  log().debug("%s %s on %s: %s",
              {Value(method), Value(url), Value(where()), Value(static_cast<std::int64_t>(status))});
  // The strings are moved out, so the log line that uses `url` has to come before this.
  return std::make_shared<Response>(status, std::move(reason), std::move(body), std::move(url));
}

void init_rest_module(dyn::Module& m) {
  for (dyn::Class* c : {RestConnection::class_object(), Response::class_object(), HTTPError::class_object(),
                        UnverifiedPeerWarning::class_object()})
    m.set(c->name(), c->self());
}

}  // namespace trasko
