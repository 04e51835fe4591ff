#include "BackendFactory.h"

#include "ZTGDIScreenCapture.h"
#include "ZTPrintWindowCapture.h"

const std::vector<BackendInfo>& KnownBackends() {
  static const std::vector<BackendInfo> backends = {
      {"gdi", true}, {"printwindow", true}, {"d3d9", false}, {"dxgi", false}, {"magnifier", false},
  };
  return backends;
}

std::unique_ptr<ZTWinScreenCapture> MakeCapturer(const std::string& name, std::string& error) {
  if (name == "gdi") return std::make_unique<ZTGDIScreenCapture>();
  if (name == "printwindow") return std::make_unique<ZTPrintWindowCapture>();
  for (const auto& b : KnownBackends()) {
    if (b.name == name) {
      error = "back end '" + name + "' is not built yet";
      return nullptr;
    }
  }
  error = "unknown back end '" + name + "'";
  return nullptr;
}
