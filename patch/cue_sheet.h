#pragma once
// Moved to disc/; kept until every include follows.
#include "disc/cue_sheet.h"
