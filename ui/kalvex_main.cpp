#include "ui/kalvex_app.h"

// The one application object; the framework's entry point starts it.
CKalvexApp theApp;
