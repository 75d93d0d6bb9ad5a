#pragma once

// Gives the controls that Qt has no accessible kind for theirs: a spin
// button reads as a spin button with two push buttons in it, a panel as a
// pane, a form as a window or a dialog. Safe to call more than once.
void installAccessibleRoles();
