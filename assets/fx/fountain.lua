-- A fountain: sparks leave the spout upwards, fall back under gravity, cool from yellow through
-- orange to a fading red and are gone after 1.2 seconds.
pAge = Allocate(1)
SetUpGravity(GUI_Slider(400))
SetNumParticles(GUI_Slider(300))
SetBlendMode(kBlendAdditiveAlpha)

pVelocity:Init(Vec2(fRange(-40, 40), fRange(-260, -200)))
pScale:Init(fRange(2, 4))
pColor:Init(GUI_ColorPick(1, 1, 0.4, 1))

pAge:Anim(pAge + fAge())
pPosition:Anim(pPosition + fTimeScale(pVelocity))
pColor:Anim(fFade(pAge, Color(1, 1, 0.4, 1), 500, Color(1, 0.5, 0.1, 0.9), 700, Color(0.7, 0.1, 0.1, 0)))
Anim(fExpire(fLessEqual(1200, pAge)))

NewParticleGenerator()

function Update(seconds)
  CreateParticles(ParticlesPerSecond(GUI_Slider(150), seconds * 1000))
end
