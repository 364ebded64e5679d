#pragma once
// Moved to disc/; kept until every include follows.
#include "disc/cd_sector.h"
