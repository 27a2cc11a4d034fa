// The installed build, as `cmake --install` lays it out, started from its command link.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include "tests/launcher/launcher_fixture.h"
#include "tests/support/http_client.h"

namespace fs = std::filesystem;

namespace tessaro::testing {
namespace {

fs::path build_dir() {
  // A variable that is set but empty counts as unset and gives the compiled-in default.
  if (const char* dir = getenv("TESSARO_BUILD_DIR"); dir && *dir) return dir;
  return TESSARO_BUILD_DIR_DEFAULT;
}

using InstalledLayout = LauncherSandbox;

TEST_F(InstalledLayout, InstallsAndRunsFromItsOwnTree) {
  fs::path prefix = root_ / "prefix";
  // The quotes keep paths with spaces in one piece for the shell. Both output streams go to a log,
  // which becomes the failure message below.
  std::string command = std::string("'") + TESSARO_CMAKE_COMMAND + "' --install '" + build_dir().string() +
                        "' --prefix '" + prefix.string() + "' > '" + (root_ / "install.log").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(root_ / "install.log");

  fs::path app = prefix / "libexec" / "tessaro";
  fs::path share = prefix / "share";
  for (const fs::path& file :
       {app / "tessaro", app / "tessaro-webview.so", app / "server" / "tessaro-server",
        app / "server" / "static" / "index.html", app / "server" / "static" / "vendor" / "katex" / "fonts" /
                                                     "KaTeX_Main-Regular.woff2",
        share / "applications" / "tessaro.desktop", share / "metainfo" / "org.tessaro.Veltora.metainfo.xml",
        share / "mime" / "packages" / "tessaro.xml", share / "icons" / "hicolor" / "scalable" / "apps" / "tessaro.svg",
        share / "icons" / "hicolor" / "16x16" / "apps" / "tessaro.png",
        share / "icons" / "hicolor" / "512x512" / "apps" / "tessaro.png", share / "man" / "man1" / "tessaro.1.gz",
        share / "man" / "man1" / "tessaro-server.1.gz", share / "doc" / "tessaro" / "copyright",
        share / "doc" / "tessaro" / "changelog.gz"}) {
    // is_regular_file follows symbolic links, so the paths under server/static also prove that the
    // link there leads to real files.
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  }
  // Links that keep the tree movable: the command, and the front end the server finds beside itself.
  EXPECT_EQ(fs::read_symlink(prefix / "bin" / "tessaro"), "../libexec/tessaro/tessaro");
  // A relative target is resolved from the directory holding the link: three steps up from
  // libexec/tessaro/server reach the prefix, then share/tessaro/static. A prefix moved as a whole
  // keeps working.
  EXPECT_EQ(fs::read_symlink(app / "server" / "static"), "../../../share/tessaro/static");
  EXPECT_NE(read_file(share / "applications" / "tessaro.desktop").find("\nExec=tessaro %f\n"), std::string::npos);

  // A port chosen beforehand lets the test address the server without asking the launcher for it.
  int port = free_port();
  ChildOptions o = options({"--server-only", "--port", std::to_string(port)});
  // A directory outside the installed tree, so that the check of the server's working directory
  // can tell an inherited one from one set by the launcher.
  o.cwd = root_;
  Child launcher(prefix / "bin" / "tessaro", o);
  ASSERT_TRUE(launcher.wait_for_output("按 Ctrl+C 停止。\n", 40)) << launcher.out() << launcher.err();
  auto children = child_pids(launcher.pid());
  // Exactly one child is required before its pid is used. Server-only mode starts no process
  // besides the server.
  ASSERT_EQ(children.size(), 1u);
  // The installed server, started without a working directory of its own.
  EXPECT_EQ(process_args(children[0]).at(0), (app / "server" / "tessaro-server").string());
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(children[0]) + "/cwd"), root_);
  // It serves the installed front end.
  HttpReply page = http_get(port, "/");
  EXPECT_EQ(page.status, 200);
  // The page comes through the server's static link and is compared with the file in the shared
  // tree, byte for byte.
  EXPECT_EQ(page.body, read_file(share / "tessaro" / "static" / "index.html"));

  launcher.signal(SIGINT);
  auto status = launcher.wait(15);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  // The lock is checked after wait() has reported the end, when the launcher can no longer be
  // cleaning up.
  EXPECT_FALSE(fs::exists(lock()));
}

}  // namespace
}  // namespace tessaro::testing
