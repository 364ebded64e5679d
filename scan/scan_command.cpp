/*
 * Defines two TForm1 methods with empty bodies; calling either changes no state.
 */
#include <QApplication>

#include "app/main_window.h"

namespace kestrin {

void TForm1::Button1Click() {}

void TForm1::Timer1Timer() {}

} // namespace kestrin
