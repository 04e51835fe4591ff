#include "DpiMonitorClient.h"

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "DpiLink.h"

namespace {

// The DPI that a running helper publishes; 0 when no helper is running.
// The mapping is opened afresh each time so that nothing is held on to a
// helper that has gone.
uint32_t ReadLink() {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, dpilink::kMappingName);
  if (!mapping) return 0;
  uint32_t dpi = 0;
  if (auto* shared = static_cast<const dpilink::Shared*>(
          MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(dpilink::Shared)))) {
    // The mapping outlives a killed helper while any other process has it open.
    if (dpilink::HolderRunning(*shared)) dpi = shared->dpi.load();
    UnmapViewOfFile(shared);
  }
  CloseHandle(mapping);
  return dpi;
}

}  // namespace

struct DpiMonitorClient::Impl {
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::mutex mutex;
  CallBack callBack;
  // Bumped by SetCallBack, so that a new callable hears the current DPI too.
  unsigned generation = 0;
  std::thread poller;

  void Poll();
};

void DpiMonitorClient::Impl::Poll() {
  unsigned delivered = 0, heardGeneration = 0;
  do {
    uint32_t dpi = ReadLink();
    if (dpi == 0) continue;
    CallBack call;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (dpi == delivered && generation == heardGeneration) continue;
      call = callBack;
      heardGeneration = generation;
    }
    delivered = dpi;
    // Called unlocked, so that the callable may itself call SetCallBack.
    if (call) call(dpi);
  } while (WaitForSingleObject(stop, 100) == WAIT_TIMEOUT);
}

DpiMonitorClient::DpiMonitorClient() : m_impl(new Impl) {}

DpiMonitorClient::~DpiMonitorClient() {
  if (m_impl->poller.joinable()) {
    SetEvent(m_impl->stop);
    m_impl->poller.join();
  }
  if (m_impl->stop) CloseHandle(m_impl->stop);
  delete m_impl;
}

bool DpiMonitorClient::AccessLink() { return ReadLink() != 0; }

void DpiMonitorClient::SetCallBack(CallBack callBack) {
  std::lock_guard<std::mutex> lock(m_impl->mutex);
  m_impl->callBack = std::move(callBack);
  ++m_impl->generation;
  // Without its event the thread could not be stopped, so none is started.
  if (m_impl->poller.joinable() || !m_impl->stop) return;
  try {
    m_impl->poller = std::thread(&Impl::Poll, m_impl);
  } catch (const std::system_error&) {
    // No exception may cross the DLL's edge; without a thread the callable
    // is kept but never called.
  }
}
