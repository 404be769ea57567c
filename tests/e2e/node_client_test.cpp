// The service with the real library on the demonstration data, called by a second client library:
// npm's ws (pinned in tests/e2e/package-lock.json, installed by scripts/setup) runs every family.
#include <filesystem>

#include "service/socket_server.h"
#include "signing/frame/state.h"
#include "tests/e2e/demo_fixture.h"
#include "tests/support/tools.h"

namespace {

using NodeClient = e2etest::DemoService;

TEST_F(NodeClient, EveryFamily) {
  if (!std::filesystem::exists(Source("tests/e2e/node_modules/ws/package.json")))
    KETRAVO_SKIP_WITHOUT_TOOL("npm's ws is not installed: run scripts/setup");
  sablin::ResetStateForTest();  // the library reads the key configuration's place anew
  service::CSocketTcpS server;
  ASSERT_TRUE(server.StartServer("127.0.0.1", 0));
  auto run = testsupport::RunCommand("node " + testsupport::ShellQuote(Source("tests/e2e/node_client.js")) + " " +
                                     std::to_string(server.Port()) + " " + testsupport::ShellQuote(WriteInput()));
  server.Stop();
  ASSERT_EQ(run.exitCode, 0) << run.output;
  CheckFamilies(ParseJson(run.output));
  // A local program sends no Origin: nobody was asked.
  EXPECT_TRUE(Questions().empty());
}

}  // namespace
