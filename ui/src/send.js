// The Send page, the address book and the Receive page.
