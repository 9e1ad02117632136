// Runs the real command-line splitter and console writer in a child process
// with its output redirected to a pipe.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scoped_env.hpp"
#include "util/paths.hpp"

namespace {

std::filesystem::path beside_this_test(const wchar_t* name) {
  wchar_t buffer[MAX_PATH];
  GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return std::filesystem::path(buffer).parent_path() / name;
}

// Starts program with the given command line tail and returns its standard output.
std::string run_and_capture(const std::filesystem::path& program, const std::wstring& arguments) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) return "<pipe failed>";
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  si.hStdError = write_end;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  std::wstring line = L"\"" + program.wstring() + L"\" " + arguments;
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(write_end);
  std::string out;
  if (started) {
    char chunk[4096];
    DWORD n = 0;
    while (ReadFile(read_end, chunk, sizeof chunk, &n, nullptr) && n > 0) out.append(chunk, n);
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  } else {
    out = "<start failed>";
  }
  CloseHandle(read_end);
  return out;
}

TEST(WindowsProcess, CommandLineSplitFromTheRealCommandLine) {
  auto program = beside_this_test(L"print_words.exe");
  ASSERT_TRUE(std::filesystem::exists(program));
  std::string out = run_and_capture(program, LR"(--connect "my file.conf" a\\"b c" d\"e "x""y" ไทย)");
  EXPECT_EQ(out, "[--connect]\n[my file.conf]\n[a\\b c]\n[d\"e]\n[x\"y]\n[ไทย]\n");
}

TEST(WindowsProcess, RedirectedOutputIsUnchangedUtf8) {
  auto program = beside_this_test(L"velkar-client.exe");
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "velkar-client.exe not built";
  // A redeem that reaches no server ends with the program's Thai failure line;
  // an ftp:// address fails in the transport before any connection is tried.
  velkar::test::ScopedEnv url("TKZ_API_URL", "ftp://unused");
  std::string out = run_and_capture(program, L"--simulate-session --redeem VK-NONE");
  EXPECT_EQ(out,
            "SIMULATE_REDEEM_FAILED: ไม่สามารถเชื่อมต่อเซิร์ฟเวอร์ Velkar ได้ "
            "กรุณาตรวจสอบอินเทอร์เน็ตหรือเปิดเซิร์ฟเวอร์\n");
}

// A configuration in a folder with a Thai name: the path reaches the file
// system as UTF-16, not through the ANSI code page. The file lacks its endpoint,
// so the run ends with that error after reading it and before any tunnel; a
// folder in its place is reported with the system's own text.
TEST(WindowsProcess, ConnectReadsAConfigurationInAThaiFolder) {
  auto program = beside_this_test(L"velkar-client.exe");
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "velkar-client.exe not built";
  velkar::test::TempDir temp;
  const std::filesystem::path folder = temp.path() / L"\u0e17\u0e14\u0e2a\u0e2d\u0e1a";  // ทดสอบ
  std::filesystem::create_directories(folder / L"folder.conf");
  std::ofstream(folder / L"no-endpoint.conf")
      << "[Interface]\nPrivateKey = AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n";
  std::string out = run_and_capture(program, L"--connect \"" + (folder / L"no-endpoint.conf").wstring() + L"\"");
  EXPECT_EQ(out, "ERROR: missing Peer.Endpoint in WireGuard config\n");

  const std::filesystem::path as_folder = folder / L"folder.conf";
  out = run_and_capture(program, L"--connect \"" + as_folder.wstring() + L"\"");
  const std::string path_text = velkar::path_to_utf8(as_folder);
  EXPECT_TRUE(out.starts_with("ERROR: failed to read WireGuard config " + path_text + ": ")) << out;
  EXPECT_EQ(out.find("cannot open file"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("\n") && out.size() > path_text.size() + 45) << out;
}

}  // namespace
