#pragma once
// The program's eight windows, created in the order the program relies on (the panel first: it
// is the main window) and destroyed in reverse. Shared by the main block and the start-up
// benchmark. Creating them first removes what saves killed in an earlier run left behind.

void CreateWindows();
void DestroyWindows();
