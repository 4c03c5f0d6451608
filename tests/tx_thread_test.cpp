#include <gtest/gtest.h>

#include "transmit/tx_thread.h"
