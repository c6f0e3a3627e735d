// The shared owners, under the name calib.cpp still includes them by.
#pragma once

#include "libzorva/owner_internal.h"
