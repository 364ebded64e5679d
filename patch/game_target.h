#pragma once
// Moved to disc/; kept until every include follows.
#include "disc/game_target.h"
