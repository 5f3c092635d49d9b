// orva [GroupN]: ORVA, the central management client.
#include "app/shell/orva_app.h"

int main(int argc, char** argv) { return orva::CTAVQELApp::Run(argc, argv); }
