// Passes on the headers that took its declarations over, one per concern, until every includer
// names the ones it uses.
#pragma once

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/key_states.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "platform/waits.h"
#include "platform/x87_precision.h"
