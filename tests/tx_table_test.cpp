#include <gtest/gtest.h>

#include "transmit/tx_table.h"
