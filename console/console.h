// The console layer as the note-length routine sees it: its operations, records and state words.
#pragma once

#include "console/console_interface.h"
#include "console/conventional_memory.h"
#include "console/errors.h"
#include "console/hand_over.h"
#include "console/keyboard.h"
#include "console/number_text.h"
#include "console/printing.h"
#include "console/prompted_input.h"
#include "console/screen_pages.h"
#include "console/state.h"
#include "console/statement_events.h"
#include "console/text_store.h"
