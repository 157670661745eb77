// The dialog templates of the program, one file each (template_NNN.cpp).
#pragma once

#include "dialog/dialog_template.h"
#include "templates/resource.h"

namespace korvane::utility {

extern const DialogTemplate kTemplate100;  // about box
extern const DialogTemplate kTemplate102;  // main window
extern const DialogTemplate kTemplate129;  // "Config 1"
extern const DialogTemplate kTemplate130;  // "Config 2"
extern const DialogTemplate kTemplate131;  // "Config 3"
extern const DialogTemplate kTemplate132;  // "G-Sensor"
extern const DialogTemplate kTemplate133;  // "Battery"
extern const DialogTemplate kTemplate134;  // "PoE"
extern const DialogTemplate kTemplate135;  // "System Event"

// The template with this id, or null.
const DialogTemplate* findTemplate(int id);

// Every template, in id order.
std::span<const DialogTemplate* const> allTemplates();

}  // namespace korvane::utility
