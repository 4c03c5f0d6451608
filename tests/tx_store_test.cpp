#include <gtest/gtest.h>

#include "transmit/tx_store.h"
