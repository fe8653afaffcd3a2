// The REST connection against the controller simulator over HTTPS with a certificate authority
// made for the run: requests and their failures, the peer's certificate check, credentials, and
// use from forked workers.
#include "trasko/rest.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devsim_device.hpp"
#include "dyn/containers.hpp"
#include "dyn/json.hpp"
#include "dyn/logging.hpp"
#include "dyn/text.hpp"
#include "dyn/warnings.hpp"
#include "peers/ctrlsim.hpp"
#include "peers/http_peer.hpp"
#include "peers/test_ca.hpp"
#include "tolvar/pcall.hpp"
#include "trasko/errors.hpp"

namespace {

using namespace trasko_test;
using dyn::Value;

// Distinctive enough to be found wherever it would leak.
constexpr const char* kControllerPassword = "pw-ctl-8e41b";

// Runs requests against one simulated controller that the whole suite shares, started once and
// deleted after the last test. A test usually writes a settings block with block(), passes it to
// connected(), which builds and connects a device and returns its connection, and then sends
// requests with get(). error_of() turns an expected exception into text to compare. Connecting and
// requesting are separate steps, and several tests depend on which of the two fails.
class RestConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without a test authority both pointers stay null; the skip in SetUp then keeps the test
    // bodies from using them.
    if (!peers::TestCa::unavailable().empty()) return;
    controllers_ = new peers::Controllers(kControllerPassword);
    sim_ = &controllers_->start("r1");
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also holds when the set-up returned early.
    // sim_ is only cleared, because it refers to what controllers_ started.
    delete controllers_;
    controllers_ = nullptr;
    sim_ = nullptr;
  }
  void SetUp() override {
    // A skip in SetUp stops the test body from running, which is needed because block()
    // dereferences sim_ and controllers_.
    if (std::string why = peers::TestCa::unavailable(); !why.empty()) GTEST_SKIP() << why;
  }

  // The simulator's address and trusted authority, then `extra` settings.
  static std::string block(const std::string& extra = "", int port = 0) {
    // Port 0 stands for the simulator's own port, and another number replaces it, as in block("",
    // 1). `extra` goes inside the braces, so it must be YAML flow text such as "timeout: 5".
    return "{protocol: https, ip: 127.0.0.1, port: " + std::to_string(port ? port : sim_->port()) +
           ", ca_file: '" + controllers_->ca().ca_file() + "'" + (extra.empty() ? "" : ", " + extra) + "}";
  }
  static Value account(const std::string& password) {
    return dyn::dict({{Value("username"), Value("admin")}, {Value("password"), Value(password)}});
  }
  static Value rest_credentials(const std::string& password) {
    // The account sits under "rest" alone, with no "default" entry to fall back on.
    return Value(tolvar::topology::Credentials::from(dyn::dict({{Value("rest"), account(password)}})));
  }
  // A device named `name` whose connection "cli" is the REST block, connected.
  static Value connected(const std::string& name, const std::string& block_yaml,
                         Value creds = rest_credentials(kControllerPassword)) {
    Value device = device_with_block(name, block_yaml, std::move(creds));
    // device_with_block writes no "defaults" entry, so the alias is named here and matches the
    // attribute read next.
    connect(device, {{"alias", Value("cli")}});
    return dyn::getattr(device, "cli");
  }
  static Value get(const Value& connection, const std::string& path) {
    return dyn::call_method(connection, "get", {Value(path)});
  }
  // The text of the error that `fn` raises; empty when it raises none.
  template <class Error, class F>
  static std::string error_of(F&& fn) {
    // Only the type `Error` is caught; an exception of an unrelated type escapes and fails the
    // test. If nothing is thrown the result is empty, which fails a caller that looks for some
    // text.
    try {
      fn();
    } catch (const Error& e) {
      return e.text();
    }
    return {};
  }

  static peers::Controllers* controllers_;
  static const peers::HttpPeer* sim_;
};

// Static members need a definition outside the class; null is also the state that SetUp's skip
// guards.
peers::Controllers* RestConnectionTest::controllers_ = nullptr;
const peers::HttpPeer* RestConnectionTest::sim_ = nullptr;

TEST_F(RestConnectionTest, ARestBlockGivesARestConnectionThatAnswersWithTheBodyAndItsJson) {
  Value device = device_with_block("R1", block(), rest_credentials(kControllerPassword));
  connect(device, {{"alias", Value("cli")}});
  Value c = dyn::getitem(dyn::getattr(dyn::getattr(device, "connectionmgr"), "connections"), Value("cli"));
  // The protocol in the block selects the class: this is a RestConnection, though it was reached
  // through the same manager and alias as a terminal connection.
  ASSERT_TRUE(c.as<trasko::RestConnection>());
  EXPECT_TRUE(dyn::truthy(dyn::call_method(device, "is_connected", {}, {{"alias", Value("cli")}})));
  EXPECT_EQ(dyn::getattr(c, "base_url"), Value(sim_->url()));
  EXPECT_EQ(dyn::getattr(c, "via"), Value("cli"));

  Value response = get(c, "/trevo/intent/api/v1/health");
  EXPECT_EQ(dyn::getattr(response, "status_code"), Value(200));
  EXPECT_EQ(dyn::getattr(response, "reason"), Value("OK"));
  // The URL is the base URL with the path appended unchanged.
  EXPECT_EQ(dyn::getattr(response, "url"), Value(sim_->url() + "/trevo/intent/api/v1/health"));
  EXPECT_EQ(dyn::repr(dyn::call_method(response, "json")), "{'status': 'ok', 'uptime': 86400}");
  EXPECT_EQ(dyn::repr(response), "<Response [200]>");

  dyn::call_method(device, "disconnect", {}, {{"alias", Value("cli")}});
  EXPECT_FALSE(dyn::truthy(dyn::call_method(device, "is_connected", {}, {{"alias", Value("cli")}})));
  // `c` keeps the object alive after the disconnect. A request on it must fail and not quietly
  // connect again.
  EXPECT_NE(error_of<trasko::ConnectionError>([&] {
              get(c, "/trevo/intent/api/v1/health");
            }).find("is not connected"),
            std::string::npos);
}

TEST_F(RestConnectionTest, FailedRequestsNameTheUrlAndTheConnection) {
  Value c = connected("R2", block());
  std::string base = sim_->url();
  // The request itself succeeds here; the body is parsed only when json() is called, and an HTML
  // page already fails at its first character, hence "char 0".
  EXPECT_EQ(error_of<dyn::json::JSONDecodeError>(
                [&] { dyn::call_method(get(c, "/trevo/intent/api/v1/report.html"), "json"); }),
            "Expecting value: line 1 column 1 (char 0)");
  struct Case {
    std::string path, text;
  };
  for (const Case& k : std::vector<Case>{
           {"/trevo/intent/api/v1/overloaded", "HTTP 503 Service Unavailable"},
           {"/trevo/intent/api/v1/nothing", "HTTP 404 Not Found"},
           // A path that looks like another host's address stays a path on this one.
           {"//203.0.113.9/trevo/intent/api/v1/health", "HTTP 404 Not Found"},
       })
    EXPECT_EQ(error_of<trasko::HTTPError>([&] { get(c, k.path); }),
              "GET " + base + k.path + " on device 'R2' (connection 'cli'): " + k.text);
  // Only paths under the base URL: nothing else can send the credentials to another host.
  for (std::string path :
       {"Interface", "https://203.0.113.9/x", "@203.0.113.9/x", "", "/a b", "/a\nb", "/caf\xc3\xa9"})
    EXPECT_NE(error_of<dyn::ValueError>([&] { get(c, path); }).find("starting with '/'"), std::string::npos)
        << dyn::repr(Value(path));
}

TEST_F(RestConnectionTest, CredentialsAreTheRestEntryAndNeverShow) {
  // Capturing starts before either connection is made, so records written while connecting are
  // searched too.
  dyn::logging::CaptureLogs logs("", dyn::logging::DEBUG);
  // The "rest" entry comes before "default".
  Value both = Value(tolvar::topology::Credentials::from(dyn::dict(
      {{Value("default"), account("wrong-default")}, {Value("rest"), account(kControllerPassword)}})));
  Value c = connected("R3", block(), both);
  // The "default" account has a wrong password, so a 200 shows that the "rest" entry was the one
  // sent.
  EXPECT_EQ(dyn::getattr(get(c, "/trevo/intent/api/v1/health"), "status_code"), Value(200));

  std::string wrong = "pw-wrong-5a0c9";
  Value refused = connected("R4", block(), rest_credentials(wrong));
  // Connecting with the wrong password raised nothing; the refusal arrives with the first request,
  // as an HTTP 401.
  std::string error = error_of<trasko::HTTPError>([&] { get(refused, "/trevo/intent/api/v1/health"); });
  EXPECT_NE(error.find("HTTP 401 Unauthorized"), std::string::npos) << error;

  // Gathers the places where a password could surface, namely the error text, both
  // representations, the base URL and then the log messages, so that one search covers them.
  std::string shown = error + dyn::repr(c) + dyn::repr(refused) + dyn::repr(dyn::getattr(c, "base_url"));
  for (const std::string& m : logs.messages()) shown += m + "\n";
  EXPECT_NE(shown.find("GET " + sim_->url()), std::string::npos) << "the requests are logged at debug";
  for (const std::string& secret : {std::string(kControllerPassword), wrong})
    EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
}

TEST_F(RestConnectionTest, ThePeerIsCheckedUnlessItsBlockTurnsTheCheckOff) {
  // A second authority whose file is valid but which did not sign the simulator's certificate.
  peers::TestCa other("another test CA");
  struct Case {
    std::string block, text;
  };
  for (const Case& k : std::vector<Case>{
           // The system's authorities do not know the test CA.
           {"{protocol: https, ip: 127.0.0.1, port: " + std::to_string(sim_->port()) + "}",
            "SSL certificate problem"},
           {"{protocol: https, ip: 127.0.0.1, port: " + std::to_string(sim_->port()) + ", ca_file: '" +
                other.ca_file() + "'}",
            "SSL certificate problem"},
           // The certificate names 127.0.0.1, not localhost.
           {"{protocol: https, ip: localhost, port: " + std::to_string(sim_->port()) + ", ca_file: '" +
                controllers_->ca().ca_file() + "'}",
            "no alternative certificate subject name matches target host name 'localhost'"},
       }) {
    // connected() must succeed for every one of these blocks, because the certificate is checked
    // when the request is made.
    Value c = connected("R5", k.block);
    std::string error = error_of<trasko::ConnectionError>([&] { get(c, "/trevo/intent/api/v1/health"); });
    EXPECT_NE(error.find(k.text), std::string::npos) << error;
    EXPECT_NE(error.find("on device 'R5' (connection 'cli') failed"), std::string::npos) << error;
  }

  // Collects warnings from here on, before the unverified connection is made, so that one raised
  // while connecting would be counted too.
  dyn::warnings::catch_warnings recorded(true);
  Value lax = device_with_block(
      "R6", "{protocol: https, ip: 127.0.0.1, port: " + std::to_string(sim_->port()) + ", verify: false}",
      rest_credentials(kControllerPassword));
  connect(lax, {{"alias", Value("cli")}});
  Value c = dyn::getattr(lax, "cli");
  EXPECT_EQ(dyn::getattr(get(c, "/trevo/intent/api/v1/health"), "status_code"), Value(200));
  get(c, "/trevo/intent/api/v1/health");
  // One connect and two requests give exactly one warning, so it is not repeated per request. The
  // assertion also guards the indexing below.
  ASSERT_EQ(recorded.log().size(), 1u);
  EXPECT_EQ(recorded.log()[0].category, trasko::UnverifiedPeerWarning::class_object());
  EXPECT_EQ(recorded.log()[0].text(),
            "TLS certificate verification is off for device 'R6' (connection 'cli'): the identity of "
            "127.0.0.1 is not "
            "checked");
  // Other connections still check their peers: the switch is this connection's alone.
  Value strict =
      connected("R7", "{protocol: https, ip: 127.0.0.1, port: " + std::to_string(sim_->port()) + "}");
  // This block has neither ca_file nor verify, so it falls back to the system's authorities and
  // must fail even while the unverified connection is open.
  EXPECT_THROW(get(strict, "/trevo/intent/api/v1/health"), trasko::ConnectionError);
}

TEST_F(RestConnectionTest, AnUnreachableControllerFailsEachRequestNotTheConnect) {
  // Port 1 replaces the simulator's port and is expected to have no listener. connected()
  // returning at all shows that connecting does not contact the controller.
  Value c = connected("R8", block("", 1));
  std::string error = error_of<trasko::ConnectionError>([&] { get(c, "/trevo/intent/api/v1/health"); });
  EXPECT_NE(
      error.find(
          "GET https://127.0.0.1:1/trevo/intent/api/v1/health on device 'R8' (connection 'cli') failed: "),
      std::string::npos)
      << error;
}

TEST_F(RestConnectionTest, ABlockThatCannotWorkFailsTheConnect) {
  // The blocks cover a missing address, addresses holding a path, a leading dash or a user part,
  // ports that are out of range or not numeric, and timeouts that are not a number or are
  // negative.
  for (std::string bad :
       {"{protocol: https}", "{protocol: https, ip: 'a/b'}", "{protocol: https, ip: '-x'}",
        "{protocol: https, ip: 'u@h'}", "{protocol: https, ip: h, port: 0}",
        "{protocol: https, ip: h, port: 99999}", "{protocol: https, ip: h, port: x}",
        "{protocol: https, ip: h, timeout: soon}", "{protocol: https, ip: h, timeout: -1}"}) {
    Value device = device_with_block("R9", bad);
    // No request is sent, so the error must come from checking the block during connect.
    std::string error = error_of<trasko::ConnectionError>([&] { connect(device); });
    // rfind with position 0 matches only at the start, so this fixes the prefix and leaves the
    // cause after it free to differ per block.
    EXPECT_EQ(error.rfind("Failed to connect to device 'R9' (connection 'cli'): ", 0), 0u)
        << bad << ": " << error;
  }
  // Plain http counts as a REST block as well as https, while ssh belongs to the terminal
  // connections.
  EXPECT_TRUE(trasko::is_rest_block(dyn::yaml::safe_load("{protocol: http, ip: h}")));
  EXPECT_FALSE(trasko::is_rest_block(dyn::yaml::safe_load("{protocol: ssh, ip: h}")));
}

TEST_F(RestConnectionTest, WorkersForkedWithTheConnectionUseItAndLeaveItUsable) {
  Value c = connected("R10", block());
  // The connection is open before the workers start, and all four use the same captured `c`. A TLS
  // stream keeps its state in process memory, so processes writing to one inherited stream would
  // put it out of step.
  std::vector<Value> statuses = tolvar::run_workers(
      4, [&](std::size_t) { return dyn::getattr(get(c, "/trevo/intent/api/v1/health"), "status_code"); });
  // Comparing with four copies of 200 checks the number of results along with each status.
  EXPECT_EQ(statuses, std::vector<Value>(4, Value(200)));
  // The parent asks again after the workers have finished, which would fail if one of them had
  // shut down or disturbed the parent's connection.
  EXPECT_EQ(dyn::getattr(get(c, "/trevo/intent/api/v1/health"), "status_code"), Value(200));
}

}  // namespace
