// The back ends ztcapture knows, and which of them this build has.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ZTWinScreenCapture.h"

struct BackendInfo {
  std::string name;
  bool built;
};

const std::vector<BackendInfo>& KnownBackends();

// Null with a message for a name that is unknown or not built.
std::unique_ptr<ZTWinScreenCapture> MakeCapturer(const std::string& name, std::string& error);
