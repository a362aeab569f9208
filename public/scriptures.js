// The sample record that seeds the selected scripture.
const SCRIPTURE_DATABASE = [
  {
    reference: "John 3:16",
    translation: "KJV",
    text: "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.",
  },
];
