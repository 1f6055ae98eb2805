// What the window tells assistive technology (screen readers over AT-SPI):
// the window is a frame named by its title whose children are what can be
// seen of it, the label-buttons are push buttons with a press action, the
// controller picture is a group of 21 radio buttons, labels that show a
// state are named by what they show.
#pragma once

class QWidget;

// Installs the interfaces of the window's own widget kinds (once).
void InstallWindowAccessibility();

// Marks a widget as drawing only (frames, dividers, the pictures and click
// areas of the controller picture): it is left out of the window's tree.
void MarkDecoration(QWidget* w);
