-- A tiny class system
local Animal = {}
Animal.__index = Animal

function Animal.new(name, sound)
  local self = setmetatable({}, Animal)
  self.name = name or "unknown"
  self.sound = sound
  return self
end

function Animal:speak(times)
  for i = 1, times or 1 do
    print(string.format("%s says %s (%d)", self.name, self.sound, i))
  end
end

local pets = { Animal.new("cat", "meow"), Animal.new("dog", [[woof]]) }
for _, pet in ipairs(pets) do
  if pet.sound ~= nil and #pet.name > 2 then
    pet:speak(2)
  elseif not pet.sound then
    error("silent pet")
  end
end
--[[ block
comment ]]
return { count = #pets, ratio = 0.5e1 }
