// Display and input helpers shared by every page.
