// Link from a capture object to the ZTMonitorDpi helper process, which
// measures the display's DPI and serves it to clients of the same session.
#pragma once

#include <functional>

#if defined(_WIN32) && defined(SCALESENTRY_BUILD)
#define SCALESENTRY_API __declspec(dllexport)
#elif defined(_WIN32) && !defined(SCALESENTRY_STATIC)
#define SCALESENTRY_API __declspec(dllimport)
#else
#define SCALESENTRY_API
#endif

class SCALESENTRY_API DpiMonitorClient {
 public:
  using CallBack = std::function<void(unsigned int)>;

  DpiMonitorClient();
  // After it returns the callable is never called again.
  ~DpiMonitorClient();
  DpiMonitorClient(const DpiMonitorClient&) = delete;
  DpiMonitorClient& operator=(const DpiMonitorClient&) = delete;

  // True while a running helper can be reached.
  bool AccessLink();
  // Keeps a copy of the callable and calls it, from a thread of the
  // client's, with the DPI when first read and whenever it changes.
  void SetCallBack(CallBack callBack);

 // Opaque to callers; each build of the client defines its own.
  struct Impl;

 private:
  Impl* m_impl;
};
