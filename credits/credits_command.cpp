#include "app/main_window.h"

namespace kestrin {

void TForm1::BitBtn2Click() {}

} // namespace kestrin
