// orva [GroupN]: ORVA, the central management client.
#include "app/orva_app.h"

namespace {
// Before any library's or the program's own initialisation runs.
void CatchCloseSignalsFirst(int, char**, char**) { orva::CTAVQELApp::CatchCloseSignals(); }
}  // namespace
__attribute__((section(".preinit_array"), used)) static void (*const kCatchFirst)(int, char**, char**) =
    &CatchCloseSignalsFirst;

int main(int argc, char** argv) { return orva::CTAVQELApp::Run(argc, argv); }
