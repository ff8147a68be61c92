// Fields that take digits only (mobile number, SMS code, port): at every input every other
// character is removed from the field itself, and the digits are what the page keeps.

/** Strips the input event's field to its digits and returns them. */
export function keepDigits(event) {
  const digits = event.target.value.replace(/\D/g, '')
  event.target.value = digits
  return digits
}
