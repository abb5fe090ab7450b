// The hover buttons live together in HoverStyleButton.h.
#pragma once

#include "HoverStyleButton.h"
