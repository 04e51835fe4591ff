// The stand-in DpiMonitorClient: AccessLink answers what the test set, and
// the callable runs when the test delivers a value.
#include <algorithm>
#include <mutex>
#include <vector>

#include "DpiMonitorClient.h"
#include "state.h"

struct DpiMonitorClient::Impl {
  CallBack callBack;
};

namespace {
// Held while a delivery runs, so a destructor waits for it to finish.
std::recursive_mutex g_clientsMutex;
std::vector<DpiMonitorClient::Impl*> g_clients;
}  // namespace

DpiMonitorClient::DpiMonitorClient() : m_impl(new Impl) {
  std::lock_guard<std::recursive_mutex> lock(g_clientsMutex);
  g_clients.push_back(m_impl);
}

DpiMonitorClient::~DpiMonitorClient() {
  {
    std::lock_guard<std::recursive_mutex> lock(g_clientsMutex);
    g_clients.erase(std::find(g_clients.begin(), g_clients.end(), m_impl));
  }
  delete m_impl;
}

bool DpiMonitorClient::AccessLink() {
  simwin::StandInScope standIn;
  auto& s = simwin::detail::S();
  std::lock_guard<std::mutex> lock(s.mu);
  ++s.dpiAccessLinkCalls;
  return s.dpiLinkAvailable;
}

void DpiMonitorClient::SetCallBack(CallBack callBack) {
  std::lock_guard<std::recursive_mutex> lock(g_clientsMutex);
  m_impl->callBack = std::move(callBack);
}

namespace simwin {
namespace detail {
int LiveDpiClients() {
  std::lock_guard<std::recursive_mutex> lock(g_clientsMutex);
  return static_cast<int>(g_clients.size());
}
}  // namespace detail

void DeliverDpi(unsigned int value) {
  std::lock_guard<std::recursive_mutex> lock(g_clientsMutex);
  for (auto* c : g_clients)
    if (c->callBack) c->callBack(value);
}
}  // namespace simwin
