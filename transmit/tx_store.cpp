#include "transmit/tx_store.h"
