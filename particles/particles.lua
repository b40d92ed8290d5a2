-- The particle vocabulary: script expressions over particle members become operator nodes,
-- which the system compiles into its init and anim streams.

kBlendNormal = 0
kBlendOpaque = 1
kBlendAdditiveAlpha = 2
kBlendSubtractive = 3
kBlendMultiplicative = 4
kBlendMode = "blendmode"

ValueMT = {}

function CreateValue(name, args)
  return setmetatable({cmd = name, params = args}, ValueMT)
end

-- One function object per operator serves both metatables: the comparisons only reach a
-- handler both sides share.
local function Binary(name)
  return function(a, b) return CreateValue(name, {a, b}) end
end
local operators = {
  __lt = Binary("lt"), __le = Binary("le"), __add = Binary("add"), __sub = Binary("sub"),
  __div = Binary("div"), __mul = Binary("mul"),
  __unm = function(a) return CreateValue("unm", {a}) end,
}
for event, handler in pairs(operators) do
  ValueMT[event] = handler
  ParticleMemberMT[event] = handler
end

ValueMT.__index = function(value, key)
  if type(key) == "number" then return CreateValue("vindex", {value, key}) end
  return rawget(ValueMT, key)
end

ParticleMemberMT.__index = function(pm, key)
  if type(key) == "number" then
    base, size = GetParticleMemberParts(pm)
    return CreateValue("index", {base, key})
  end
  return rawget(ParticleMemberMT, key)
end

ParticleMemberMT.Init = function(pm, e)
  base, size = GetParticleMemberParts(pm)
  CompileParameters({CreateValue("assign", {e, base, size})})
  AccumulateInitStream()
end

ParticleMemberMT.Anim = function(pm, e)
  base, size = GetParticleMemberParts(pm)
  CompileParameters({CreateValue("assign", {e, base, size})})
  AccumulateAnimStream()
end

function fGreater(a, b) return fLess(b, a) end
function fGreaterEqual(a, b) return fLessEqual(b, a) end

-- Lists may carry ValueMT, whose number keys build nodes: read entries raw.
function CompileParameters(t)
  local widths = {}
  local i = 1
  while rawget(t, i) ~= nil do
    widths[i] = CompileParam(rawget(t, i))
    i = i + 1
  end
  return widths
end

function Init(statement)
  CompileParameters({statement})
  AccumulateAnimStream()
end

function Anim(statement)
  CompileParameters({statement})
  AccumulateAnimStream()
end

function Spawn(num)
  CreateParticles(num)
  Create()
end

function Value(x) return setmetatable({x}, ValueMT) end
function Vec2(x, y) return setmetatable({x, y}, ValueMT) end
function Vec3(x, y, z) return setmetatable({x, y, z}, ValueMT) end
function Color(r, g, b, a) return setmetatable({r, g, b, a}, ValueMT) end

function SetBlendMode(mode) SetRendererOption1(kBlendMode, mode) end

function NewParticleGenerator()
  local accumulated = 0
  ParticlesPerSecond = function(pps, ms)
    accumulated = accumulated + ms
    local n = math.floor(accumulated / 1000 * pps)
    accumulated = accumulated - math.floor(n * 1000 / pps)
    return n
  end
  return ParticlesPerSecond
end

function NewTimeout(seconds)
  local remaining = seconds
  return function(elapsed)
    if remaining < 0 then return true end
    remaining = remaining - elapsed
    return false
  end
end

function SetTexture(texture) _SetTexture(texture) end

function RequireVelocity()
  if not pVelocity then pVelocity = Allocate(2) end
end

function SetUpGravity(accel)
  RequireVelocity()
  pVelocity:Anim(pVelocity + fTimeScale(Vec2(0, accel)))
end

function Update() end

function GUI_Slider(default) return default end
function GUI_Texture(default) return default end
function GUI_Select(default) return default end
function GUI_PickTexture(default) return default end
function GUI_ColorPick(r, g, b, a) return Color(r, g, b, a) end
