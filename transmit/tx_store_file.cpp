#include "transmit/tx_store_file.h"
