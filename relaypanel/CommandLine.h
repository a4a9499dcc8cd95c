// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace PanelCommandLine {

// Answers --help and --version, then ends the program; returns when neither was asked for.
// It needs no display, so both work over ssh and at build time, where the manual page is made
// from --help. Everything else on the command line is left to QApplication.
void answerInformationOptions(int argc, char *argv[]);

} // namespace PanelCommandLine
