// The Sync page and the camera scanner.
