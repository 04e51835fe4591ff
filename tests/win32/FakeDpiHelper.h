// The helper's side of the DPI link, played by a test: publishes what
// ZTMonitorDpi.exe would, under the helper's mapping name.
#pragma once

#include "DpiLink.h"
#include "WinTestSupport.h"

class FakeDpiHelper {
 public:
  FakeDpiHelper() {
    mapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      sizeof(dpilink::Shared), dpilink::kMappingName));
    if (mapping_)
      shared_ = static_cast<dpilink::Shared*>(
          MapViewOfFile(mapping_.get(), FILE_MAP_WRITE, 0, 0, sizeof(dpilink::Shared)));
  }
  ~FakeDpiHelper() {
    if (shared_) UnmapViewOfFile(shared_);
  }
  FakeDpiHelper(const FakeDpiHelper&) = delete;
  FakeDpiHelper& operator=(const FakeDpiHelper&) = delete;

  bool ok() const { return shared_ != nullptr; }
  // Publishes process as the holder, as a helper publishes itself.
  void Publish(HANDLE process, uint32_t dpi) {
    Publish(GetProcessId(process), dpi, dpilink::StartTime(process));
  }
  void Publish(DWORD pid, uint32_t dpi, uint64_t started) {
    shared_->dpi.store(dpi);
    dpilink::PublishStartTime(*shared_, started);
    shared_->pid.store(pid);
  }
  void SetDpi(uint32_t dpi) { shared_->dpi.store(dpi); }
  DWORD Holder() const { return shared_->pid.load(); }

 private:
  Handle mapping_;
  dpilink::Shared* shared_ = nullptr;
};
