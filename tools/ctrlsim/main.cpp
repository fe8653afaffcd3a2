// ctrlsim PROFILE.yaml [--port N] [--tls-cert FILE --tls-key FILE]
//
// The controller simulator: answers REST requests on a loopback port from a profile, over HTTPS
// when given a certificate and its key. See README.md.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dyn/containers.hpp"
#include "dyn/errors.hpp"
#include "dyn/json.hpp"
#include "dyn/text.hpp"
#include "dyn/yaml.hpp"
#include "http_server.hpp"

namespace {

constexpr int kUsageError = 2;

// Carries mistakes in the profile as well as in the arguments. It has no base class, so main needs
// a handler of its own for it.
struct UsageError {
  std::string message;
};

// What one path answers.
struct Answer {
  int status = 200;
  std::string content_type;
  std::string body;
};

struct Account {
  std::string username, password;
};

// Everything the server needs is built before it starts and is only read afterwards. Without auth,
// requests are answered without credentials.
struct Profile {
  std::optional<Account> auth;
  std::map<std::string, Answer, std::less<>> paths;
};

struct Options {
  std::string profile;
  peer_http::ServeOptions serve{.name = "ctrlsim"};
};

Options parse_options(const std::vector<std::string_view>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--port" || a == "--tls-cert" || a == "--tls-key") {
      if (i + 1 == args.size()) throw UsageError{std::string(a) + " needs a value"};
      // Moves on to the value, so the loop does not take it for an argument of its own. If an
      // option is repeated, the last value stands.
      std::string value(args[++i]);
      if (a == "--port")
        o.serve.port = std::atoi(value.c_str());
      else
        (a == "--tls-cert" ? o.serve.cert_file : o.serve.key_file) = value;
    } else if (a.starts_with("-") || !o.profile.empty()) {
      // Reached for an unknown option and also for a second profile name.
      throw UsageError{"unexpected argument " + std::string(a)};
    } else {
      o.profile = a;
    }
  }
  if (o.profile.empty()) throw UsageError{"no profile given"};
  if (o.serve.port < 0 || o.serve.port > 65535) throw UsageError{"--port must be from 0 to 65535"};
  return o;
}

// ---- the profile ----

dyn::Dict& mapping(const dyn::Value& v, const std::string& where) {
  // The caller gets a reference into the Dict that the value holds, so something must keep that
  // Dict alive; in load_profile the loaded document does.
  auto* d = v.as<dyn::Dict>();
  if (!d) throw UsageError{where + ": must be a mapping"};
  return *d;
}

std::string text(dyn::Dict& d, const char* key, const std::string& where) {
  // A missing key and a value of another type end in the same error, for example "auth.username:
  // must be a text".
  dyn::Value v = d.get(dyn::Value(key));
  if (!v.is_str()) throw UsageError{where + "." + key + ": must be a text"};
  return v.as_str();
}

void check_keys(dyn::Dict& d, std::initializer_list<std::string_view> known, const std::string& where) {
  for (const dyn::Value& key : d.keys()) {
    // The type is tested first, because as_str is meant for text keys. Refusing unknown keys makes
    // a misspelt one visible instead of silently ignored.
    bool ok = key.is_str() && std::find(known.begin(), known.end(), key.as_str()) != known.end();
    if (!ok) throw UsageError{where + ": unknown key " + dyn::repr(key)};
  }
}

// The password never stands in the profile: it names the environment variable that holds it.
Account read_auth(const dyn::Value& v) {
  dyn::Dict& d = mapping(v, "auth");
  check_keys(d, {"username", "password_env"}, "auth");
  std::string variable = text(d, "password_env", "auth");
  // The pointer belongs to the environment; the returned Account holds its own copy.
  const char* password = std::getenv(variable.c_str());
  if (!password) throw UsageError{"auth.password_env: the environment variable " + variable + " is not set"};
  return {text(d, "username", "auth"), password};
}

Answer read_answer(const dyn::Value& v, const std::string& where) {
  dyn::Dict& d = mapping(v, where);
  check_keys(d, {"status", "json", "body", "content_type"}, where);
  Answer a;
  // A status that is left out, or given as null, keeps the default of 200.
  if (dyn::Value status = d.get(dyn::Value("status")); !status.is_none()) {
    if (!status.is_int() || status.as_int() < 100 || status.as_int() > 599)
      throw UsageError{where + ".status: must be an HTTP status from 100 to 599"};
    a.status = static_cast<int>(status.as_int());
  }
  // Presence counts here, not the value: "json: null" is a valid answer whose body is the text
  // null. The two flags are equal when both keys or neither is given, and both cases are refused.
  bool has_json = d.contains(dyn::Value("json")), has_body = d.contains(dyn::Value("body"));
  if (has_json == has_body) throw UsageError{where + ": give either json or body"};
  if (has_json) {
    dyn::json::DumpOptions o;
    o.indent = 2;
    // The JSON is turned into text once, at load time, so a request only has to copy it.
    a.body = dyn::json::dumps(d.get(dyn::Value("json")), o);
    a.content_type = "application/json";
  } else {
    a.body = text(d, "body", where);
    a.content_type = d.contains(dyn::Value("content_type")) ? text(d, "content_type", where) : "text/plain";
  }
  return a;
}

Profile load_profile(const std::string& path) {
  dyn::Value doc = dyn::yaml::safe_load_file(path);
  dyn::Dict& top = mapping(doc, path);
  check_keys(top, {"auth", "paths"}, path);
  Profile p;
  if (dyn::Value auth = top.get(dyn::Value("auth")); !auth.is_none()) p.auth = read_auth(auth);
  for (auto [key, answer] : mapping(top.get(dyn::Value("paths")), "paths").items()) {
    if (!key.is_str() || !key.as_str().starts_with("/"))
      throw UsageError{"paths: " + dyn::repr(key) + " is no path"};
    // The second argument becomes the prefix of error messages, so a bad status under "/a" is
    // reported as "paths./a.status".
    p.paths[key.as_str()] = read_answer(answer, "paths." + key.as_str());
  }
  return p;
}

// ---- serving ----

bool authorised(const Profile& p, const httplib::Request& req) {
  if (!p.auth) return true;
  // Builds the complete header value, scheme and encoded credentials together, and compares it as
  // a whole. A request without the header yields an empty string, which cannot match.
  std::string expected = httplib::make_basic_authentication_header(p.auth->username, p.auth->password).second;
  return req.get_header_value("Authorization") == expected;
}

// The error text goes into the JSON unescaped, so callers must pass text without quotes or
// backslashes, as the two fixed messages below do.
void answer_json(httplib::Response& res, int status, const std::string& error) {
  res.status = status;
  res.set_content("{\"error\": \"" + error + "\"}", "application/json");
}

void routes(const Profile& profile, httplib::Server& server) {
  // One pattern takes every GET path and the map decides the answer, by exact match. The handler
  // keeps a reference, so the profile must outlive the server. Worker threads only read it and
  // need no lock.
  server.Get(".*", [&profile](const httplib::Request& req, httplib::Response& res) {
    // Credentials are checked before the path, so a caller without them gets 401 for unknown paths
    // too.
    if (!authorised(profile, req)) {
      res.set_header("WWW-Authenticate", "Basic realm=\"ctrlsim\"");
      return answer_json(res, 401, "unauthorised");
    }
    auto found = profile.paths.find(req.path);
    if (found == profile.paths.end()) return answer_json(res, 404, "not found");
    res.status = found->second.status;
    res.set_content(found->second.body, found->second.content_type.c_str());
  });
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options o = parse_options(std::vector<std::string_view>(argv + 1, argv + argc));
    Profile profile = load_profile(o.profile);
    // The profile is complete before any port is opened, so a mistake in it ends the program with
    // status 2. serve blocks until the server stops, which keeps the captured profile alive.
    return peer_http::serve(o.serve, [&profile](httplib::Server& server) { routes(profile, server); });
  } catch (const UsageError& e) {
    std::fprintf(stderr, "ctrlsim: %s\n", e.message.c_str());
    return kUsageError;
  } catch (const dyn::Exception& e) {
    // Errors raised by the dyn library end with the same status as a usage error.
    std::fprintf(stderr, "ctrlsim: %s\n", e.text().c_str());
    return kUsageError;
  }
}
