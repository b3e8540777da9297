#include "desktop/gtk/gtk_backend.hpp"
#include "app/startup.hpp"

int main() { nerova::run_vault(nerova::desktop::make_gtk_backend()); }
