#include "WinTestSupport.h"

#include <cwchar>

std::wstring ModuleDir(const wchar_t* module) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(module ? GetModuleHandleW(module) : nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  std::wstring dir(path, n);
  return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

std::vector<DWORD> ProcessesNamed(const wchar_t* exeName) {
  std::vector<DWORD> pids;
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return pids;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry))
    if (_wcsicmp(entry.szExeFile, exeName) == 0) pids.push_back(entry.th32ProcessID);
  return pids;
}

std::vector<DWORD> ThreadsOf(DWORD pid) {
  std::vector<DWORD> ids;
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return ids;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot.get(), &entry); more;
       more = Thread32Next(snapshot.get(), &entry))
    if (entry.th32OwnerProcessID == pid) ids.push_back(entry.th32ThreadID);
  return ids;
}

std::wstring ImagePath(DWORD pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return {};
  wchar_t path[MAX_PATH];
  DWORD n = MAX_PATH;
  if (!QueryFullProcessImageNameW(process.get(), 0, path, &n)) return {};
  return std::wstring(path, n);
}

Handle StartProcess(const std::wstring& commandLine) {
  std::wstring mutableLine = commandLine;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info))
    return Handle();
  CloseHandle(info.hThread);
  return Handle(info.hProcess);
}

std::string Narrow(const std::wstring& s) {
  int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

SIZE_T CommittedBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return 0;
  return counters.PagefileUsage;
}

SIZE_T ReservedBytes() {
  SIZE_T total = 0;
  MEMORY_BASIC_INFORMATION info{};
  for (const char* at = nullptr;
       VirtualQuery(at, &info, sizeof(info)) == sizeof(info) && info.RegionSize;
       at = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
    if (info.State != MEM_FREE) total += info.RegionSize;
    if (static_cast<const char*>(info.BaseAddress) + info.RegionSize < at) break;
  }
  return total;
}

bool PipedChild::Start(const std::wstring& commandLine) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE outRead, outWrite, inRead, inWrite;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return false;
  out_.reset(outRead);
  Handle childOut(outWrite);
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return false;
  in_.reset(inWrite);
  Handle childIn(inRead);
  // Only the child's ends may be inherited, or its exit would not close
  // the pipe.
  SetHandleInformation(out_.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(in_.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childIn.get();
  startup.hStdOutput = childOut.get();
  startup.hStdError = childOut.get();
  PROCESS_INFORMATION info{};
  std::wstring line = commandLine;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &info))
    return false;
  process_.reset(info.hProcess);
  CloseHandle(info.hThread);
  pid_ = info.dwProcessId;
  return true;
}

bool PipedChild::ReadUntilMatch(const std::regex& pattern) {
  return WaitUntil([&] {
    DWORD available = 0;
    if (!PeekNamedPipe(out_.get(), nullptr, 0, nullptr, &available, nullptr)) return true;
    if (available > 0) {
      std::string chunk(available, '\0');
      DWORD got = 0;
      if (!ReadFile(out_.get(), chunk.data(), available, &got, nullptr)) return true;
      output_.append(chunk, 0, got);
    }
    return std::regex_match(output_, pattern);
  }) && std::regex_match(output_, pattern);
}

bool PipedChild::Proceed() {
  DWORD written = 0;
  return WriteFile(in_.get(), "go\n", 3, &written, nullptr) && written == 3;
}

int PipedChild::Finish() {
  if (WaitForSingleObject(process_.get(), 15000) != WAIT_OBJECT_0) {
    TerminateProcess(process_.get(), 99);
    return -1;
  }
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(out_.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0)
    output_.append(buffer, got);
  DWORD code = 0;
  GetExitCodeProcess(process_.get(), &code);
  return static_cast<int>(code);
}
