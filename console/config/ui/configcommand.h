#pragma once
// The main window's "Configurari" command, which opens the paths window.
class frmServer;

namespace config {
// Reads the stored folders: an empty Conf gets its default row and a request to retry, and the
// window is not opened; otherwise the main window signs out and hides, and the paths window
// opens with the stored folders in its path labels.
void cmdConfigurari_Click(frmServer& w);
} // namespace config

// Connects cmdConfigurari.
void attachConfig(frmServer& w);
