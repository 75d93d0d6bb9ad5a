#pragma once

// Gives the toolkit's controls their roles for screen readers: the windows are
// windows, the settings panel a group, a spin button a spin button with two
// step buttons, and a label static text whose words and colour can be read.
// Idempotent; every window calls it before it builds its controls.
void installToolkitAccessibility();
