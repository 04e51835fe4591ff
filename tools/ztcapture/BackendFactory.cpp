#include "BackendFactory.h"

#include "ZTAutoCapture.h"
#include "ZTDXGIScreenCapture.h"
#include "ZTDXScreenCapture.h"
#include "ZTGDIScreenCapture.h"
#include "ZTMagnifierCapture.h"
#include "ZTPrintWindowCapture.h"

const std::vector<BackendInfo>& KnownBackends() {
  static const std::vector<BackendInfo> backends = {
      {"auto", true}, {"gdi", true},  {"printwindow", true},
      {"d3d9", true}, {"dxgi", true}, {"magnifier", true},
  };
  return backends;
}

std::unique_ptr<ZTWinScreenCapture> MakeCapturer(const std::string& name, std::string& error) {
  if (name == "auto") return std::make_unique<ZTAutoCapture>();
  if (name == "gdi") return std::make_unique<ZTGDIScreenCapture>();
  if (name == "printwindow") return std::make_unique<ZTPrintWindowCapture>();
  if (name == "d3d9") return std::make_unique<ZTDXScreenCapture>();
  if (name == "dxgi") return std::make_unique<ZTDXGIScreenCapture>();
  if (name == "magnifier") return std::make_unique<ZTMagnifierCapture>();
  for (const auto& b : KnownBackends()) {
    if (b.name == name) {
      error = "back end '" + name + "' is not built yet";
      return nullptr;
    }
  }
  error = "unknown back end '" + name + "'";
  return nullptr;
}
