// The Backup page and the print sheets.
