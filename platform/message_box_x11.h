// Passes on platform/message_box.h, which took its declarations over.
#pragma once

#include "platform/message_box.h"
