#pragma once

class Tplayform;

// Applies the stored window position and options to a window being created.
void readWindowSettings(Tplayform& form);
