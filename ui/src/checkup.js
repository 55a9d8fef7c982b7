// The Checkup page.
