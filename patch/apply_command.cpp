#include "app/main_window.h"

namespace kestrin {

void TForm1::BitBtn3Click() {}

} // namespace kestrin
