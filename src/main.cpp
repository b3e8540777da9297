#include "app/startup.hpp"
#include "desktop/gtk/gtk_backend.hpp"

int main() {
  nerova::run_vault(nerova::desktop::make_gtk_backend());
}
