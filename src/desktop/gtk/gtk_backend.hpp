#pragma once
// The Linux window shell: GTK 3 windows with a WebKitGTK web view.
#include <memory>

#include "desktop/backend.hpp"

namespace nerova::desktop {

[[nodiscard]] std::unique_ptr<Backend> make_gtk_backend();

}  // namespace nerova::desktop
