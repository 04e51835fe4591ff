// Everything the simulated platform declares, in the role of <windows.h>.
#pragma once

#include "types.h"
#include "kernel.h"
#include "user.h"
#include "gdi.h"
#include "d3d9.h"
#include "d3d11.h"
#include "magnification.h"
