#include "app/startup.hpp"
#include "desktop/native_backend.hpp"

int main() {
  nerova::hand_over_if_running();
  nerova::run_vault(nerova::desktop::make_native_backend());
}
