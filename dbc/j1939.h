// The J1939 identifier's parts live with the frame (can/), where the
// received table and the trace can show them too; the DBC's group matching
// (dbc_model) uses them from here.
#pragma once

#include "can/j1939_id.h"
