#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "ui/icon_resource.h"

// A dialog described as data: the window and its controls in dialog units,
// which the host maps to pixels from the metrics of the named font.
enum class ControlKind { PushButton, Edit, ProgressBar, Static, Icon };

// Control styles as the template gives them. The Qt host acts on the border,
// read-only and default-button styles; tab order is the template's order.
enum ControlStyle : unsigned {
  CS_NONE = 0,
  CS_BORDER = 1u << 0,
  CS_TABSTOP = 1u << 1,
  CS_GROUP = 1u << 2,
  CS_MULTILINE = 1u << 3,
  CS_AUTOVSCROLL = 1u << 4,
  CS_READONLY = 1u << 5,
  CS_DEFPUSHBUTTON = 1u << 6,
  CS_NOPREFIX = 1u << 7,
};

inline constexpr int IDC_STATIC = -1;

struct DialogControl {
  int id = IDC_STATIC;
  ControlKind kind = ControlKind::Static;
  std::string_view text;  // caption; unused for ControlKind::Icon
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  unsigned style = CS_NONE;
  const IconResource* icon = nullptr;  // ControlKind::Icon: the picture shown
};

struct DialogTemplate {
  int id = 0;
  std::string_view caption;
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  std::string_view fontName;
  int pointSize = 8;
  bool ownTaskbarButton = false;  // a top-level window with its own taskbar entry
  std::span<const DialogControl> controls;

  const DialogControl* FindControl(int controlId) const {
    for (const DialogControl& control : controls) {
      if (control.id == controlId) {
        return &control;
      }
    }
    return nullptr;
  }
};
